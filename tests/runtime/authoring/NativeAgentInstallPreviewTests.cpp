// Install previews and install authorizations: the lifetime of a preview, what it binds and what
// refuses it, the check of a preview on its own, confirming an authorization with unchanged and
// changed inputs, and the capability lifecycle installing from a confirmed one.
#include "AuthoringFixtures.hpp"
#include "fakes/FakeClock.hpp"
#include "runtime/authoring/NativeAgentDefinitionDraftRuntime.hpp"
#include "runtime/capability/NativeCapabilityLifecycleRuntime.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "support/TestSandbox.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace tavrix::NativeAgentInstallPreviewTests {
namespace {

namespace fs = std::filesystem;
using namespace test::authoring;
using namespace std::chrono_literals;
using InstallRuntime = NativeAgentDefinitionDraftRuntime;
using InstallFailure = NativeAgentDefinitionDraftRuntimeError;
using Preview = NativeAgentInstallPreview;
using JSON = nlohmann::json;

// The authority ceiling passed with each preview made through the fixture. It has to cover what
// the draft requires: the Refusals row that empties its ceiling gets validationFailed.
const std::vector<std::string> ceiling{"authority.local.read"};

// The manifest of the complete draft's definition ("agent.alpha"), sharing its permission manifest.
NativeAgentPackageManifest manifestFor(std::string packageID = "agent.alpha") {
    // The 'c' and 'e' fills are the content digest and the permission manifest digest. Later tests
    // expect the same strings back, the first in the installed record and the second in the
    // preview.
    NativeAgentPackageManifest m("agent", std::move(packageID), "1.0.0", std::string(64, 'c'), std::string(64, 'e'),
                                 false, false, false, false, false, false, "", std::nullopt, std::nullopt, {},
                                 {"install", "activate"}, true, true, true, true);
    // The digest is computed from the filled manifest, so it comes last. A test that edits a field
    // afterwards has to repeat this step, or the manifest is refused for a stale digest.
    m.canonicalManifestDigest = InstallRuntime::canonicalManifestDigest(m);
    return m;
}

// Holds one set of inputs that previews successfully, so that a test can spoil a single thing and
// know what caused the refusal. The draft "agent.draft" is at revision 1 when a test body starts.
class InstallPreview : public test::SandboxTest {
  protected:
    void SetUp() override {
        // Windows is named first here, while Shape expects macos first in the preview: the order
        // of the targets does not follow the draft.
        auto input = completeDraft();
        input.platformTargets = {"windows", "macos"};
        (void)runtime.createDraft(input);
    }

    // The expiry comes before the time of making. Both are WallTime, so swapped arguments still
    // compile and show up only as an expired lifetime.
    Preview preview(WallTime expiresAt, WallTime at) const {
        return runtime.previewInstallDocument("agent.draft", manifest, registry, ceiling, matrix, expiresAt, at);
    }
    // Uses the longest lifetime allowed, 1800 seconds, so that a test can confirm at any moment up
    // to that end.
    NativeAgentInstallAuthorization issue(WallTime at) const {
        return runtime.previewInstall("agent.draft", manifest, registry, ceiling, matrix, at + 1800s, at);
    }
    // Passes the fixture's own inputs again, so only the authorization, the time or the stored
    // draft can differ from the issue. Tests that change the registry call authorizeInstall
    // directly.
    NativeAgentInstallAuthorization confirm(const NativeAgentInstallAuthorization& a, WallTime at) const {
        return runtime.authorizeInstall(a, manifest, registry, ceiling, matrix, at);
    }

    // Members are built in the order they are declared, so the clock has to stand above the
    // runtime that takes it. No test moves it: the times that matter are passed as arguments.
    test::FakeClock clock{januaryNoon()};
    InstallRuntime runtime{sandbox.work() / "data", clock};
    NativeAgentPackageManifest manifest = manifestFor();
    NativeAgentDefinitionRegistrySnapshot registry = completeRegistry();
    NativeAgentSourceCompatibilityMatrix matrix = completeMatrix();
    // A quarter second into a whole second, so that the written times drop a fraction.
    WallTime now = januaryNoon() + 250ms;
};

// A lifetime must be longer than zero and at most 1800 seconds, measured on the exact times and
// not on the written ones, which have whole seconds only.
TEST_F(InstallPreview, Lifetime) {
    EXPECT_THROW_CASE((void)preview(now, now), InstallFailure::authorizationExpired);
    EXPECT_THROW_CASE((void)preview(now - 1s, now), InstallFailure::authorizationExpired);
    // Made at 12:00:00.25, this would expire at 12:30:00.75. Written without fractions that is
    // exactly 30 minutes, so a check on the written times would let it through.
    EXPECT_THROW_CASE((void)preview(now + 1800s + 500ms, now), InstallFailure::authorizationExpired);
    EXPECT_THROW_CASE((void)preview(now + 1800s + 1ns, now), InstallFailure::authorizationExpired);
    // The shortest life that can be made. Its two written times are equal, a case that
    // ValidatePreview takes up at its end.
    EXPECT_NO_THROW((void)preview(now + 1ns, now));
    const Preview p = preview(now + 1800s, now);
    // Fractions are cut off: 12:00:00.25 is written as 12:00:00, and the expiry 12:30:00.25 as
    // 12:30:00.
    EXPECT_EQ(p.generatedAt, "2025-01-31T12:00:00Z");
    EXPECT_EQ(p.expiresAt, "2025-01-31T12:30:00Z");
    EXPECT_NO_THROW(InstallRuntime::validateInstallPreview(p, now));
}

TEST_F(InstallPreview, Shape) {
    const Preview p = preview(now + 1800s, now);
    const auto current = runtime.currentDraft("agent.draft");
    // Built as "preview.", the draft id, a dot and the revision, so a new revision of the draft
    // gives a new preview id.
    EXPECT_EQ(p.previewID, "preview.agent.draft.1");
    EXPECT_EQ(p.draftID, "agent.draft");
    EXPECT_EQ(p.revision, 1);
    EXPECT_EQ(p.draftDigest, current.revisionDigest);
    EXPECT_EQ(p.definitionDigest, current.body.portableDefinition->definitionDigest);
    EXPECT_EQ(p.permissionManifestDigest, std::string(64, 'e'));
    EXPECT_EQ(p.packageManifestDigest, manifest.canonicalManifestDigest);
    EXPECT_EQ(p.registryDigest, registry.registryDigest);
    // A fixed value, where the digests around it are compared with their sources. A change in the
    // way it is computed, or in the fixture inputs it covers, fails here.
    EXPECT_EQ(p.validationDigest, "a5b655ef2afb5bca920691708df4cb343013623907cc3dc96c6ca3e01f2f458d");
    EXPECT_EQ(p.packageID, "agent.alpha");
    EXPECT_EQ(p.version, "1.0.0");
    EXPECT_EQ(p.compatibility,
              (Preview::Compatibility{
                  "compatible", {{"macos", "source_compatible", {}}, {"windows", "source_compatible", {}}}, false}));
    // The preview carries the tuple returned by contractTrustTuple(), while the authorization
    // carries the manifest's trustTuple field.
    EXPECT_EQ(p.trustTuple, manifest.contractTrustTuple());
    // Computing the digest again over a preview that already has one gives the same value, so the
    // digest does not cover its own field.
    EXPECT_EQ(p.previewDigest, InstallRuntime::replacingPreviewDigest(p).previewDigest);

    const JSON json = p;
    // The exact number of keys, so that a key added to the written form or dropped from it fails
    // even if no line below names it.
    EXPECT_EQ(json.size(), 31u);
    EXPECT_EQ(json["schema"], "tavrix.capability_lifecycle.agent_install_preview.v1");
    EXPECT_EQ(json["schema_version"], 1);
    EXPECT_EQ(json["canonical_profile"], "tavrix.canonical_json.sha256.v1");
    EXPECT_EQ(json["family"], "agent");
    EXPECT_EQ(json["explicit_user_confirmation_required"], true);
    // Counts the flags found false, so that shortening the list of keys by accident fails at the
    // total of nine.
    int falseFlags = 0;
    for (const char* key :
         {"install_performed", "package_copied", "registry_committed", "legacy_sidecar_fallback", "network_called",
          "credential_accessed", "native_host_slot_written", "provider_adapter_created", "upstream_mutated"}) {
        EXPECT_EQ(json.at(key), false) << key;
        falseFlags += json.at(key) == false;
    }
    EXPECT_EQ(falseFlags, 9);
    // A target without gaps still writes gap_handles, as an empty array.
    EXPECT_EQ(json["compatibility"]["targets"][0],
              (JSON{{"platform", "macos"}, {"status", "source_compatible"}, {"gap_handles", JSON::array()}}));
    EXPECT_EQ(json["validation_digest"], p.validationDigest);
    EXPECT_EQ(json.get<Preview>(), p);
    // A missing flag is not read as false: decoding refuses the document, so a preview has to
    // state each effect it did not have.
    auto missing = json;
    missing.erase("upstream_mutated");
    EXPECT_THROW_CASE((void)missing.get<Preview>(), JSONDecodingError::keyNotFound);
}

// Each row must be refused by both entry points with the same error, and must still give way to an
// expired lifetime. Together with the last two checks this fixes the order: the draft is read,
// then the lifetime is tested, then the inputs.
TEST_F(InstallPreview, Refusals) {
    // Each row starts from the good inputs and a draft of its own.
    struct Inputs {
        // Default member values build a complete set of good inputs for each row, so no change
        // leaks into the next.
        NativeAgentDefinitionDraftInput draft = completeDraft();
        NativeAgentPackageManifest manifest = manifestFor();
        NativeAgentDefinitionRegistrySnapshot registry = completeRegistry();
        std::vector<std::string> ceiling{"authority.local.read"};
        NativeAgentSourceCompatibilityMatrix matrix = completeMatrix();
    };
    struct Row {
        const char* label;
        std::function<void(Inputs&)> change;
    };
    // Two rows touch the manifest digest from opposite sides. "stale manifest digest" edits a
    // field and keeps the old digest; "invalid manifest" edits a field and renews it.
    const Row rows[] = {
        {"no portable definition", [](Inputs& in) { in.draft.portableDefinition.reset(); }},
        {"one platform", [](Inputs& in) { in.draft.platformTargets = {"macos"}; }},
        {"blocked platform", [](Inputs& in) { in.matrix.entries[1].sourceCompatible = false; }},
        {"actual OS claimed", [](Inputs& in) { in.matrix.entries[0].actualOSClaimed = true; }},
        {"ceiling without the requirement", [](Inputs& in) { in.ceiling.clear(); }},
        {"another package id", [](Inputs& in) { in.manifest = manifestFor("agent.beta"); }},
        {"another permission manifest",
         [](Inputs& in) { in.manifest.permissionManifestDigest = std::string(64, 'd'); }},
        {"stale manifest digest", [](Inputs& in) { in.manifest.version = "1.0.1"; }},
        {"invalid manifest",
         [](Inputs& in) {
             // The digest is renewed after the flag is cleared, so the refusal comes from
             // hashVerified and not from a digest that no longer matches.
             in.manifest.hashVerified = false;
             in.manifest.canonicalManifestDigest = InstallRuntime::canonicalManifestDigest(in.manifest);
         }},
        {"wrong registry digest", [](Inputs& in) { in.registry.registryDigest = std::string(64, 'f'); }},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Inputs in;
        row.change(in);
        // Set after the change, so no row can replace it. The first row gets "agent.row1", and
        // each later one a draft of its own in the shared runtime. Creating the draft is expected
        // to succeed even for spoiled rows; only the preview refuses them.
        in.draft.draftID = "agent.row" + std::to_string(++n);
        (void)runtime.createDraft(in.draft);
        EXPECT_THROW_CASE((void)runtime.previewInstallDocument(in.draft.draftID, in.manifest, in.registry, in.ceiling,
                                                               in.matrix, now + 60s, now),
                          InstallFailure::validationFailed);
        // The same inputs through the call that issues an authorization: it must not accept what
        // the preview document refuses.
        EXPECT_THROW_CASE((void)runtime.previewInstall(in.draft.draftID, in.manifest, in.registry, in.ceiling,
                                                       in.matrix, now + 60s, now),
                          InstallFailure::validationFailed);
        // The lifetime is tested before any of it.
        EXPECT_THROW_CASE((void)runtime.previewInstallDocument(in.draft.draftID, in.manifest, in.registry, in.ceiling,
                                                               in.matrix, now, now),
                          InstallFailure::authorizationExpired);
    }
    EXPECT_THROW_CASE(
        (void)runtime.previewInstallDocument("agent.none", manifest, registry, ceiling, matrix, now + 60s, now),
        InstallFailure::draftNotFound);
    // The draft is read first: a missing draft wins over an expired lifetime.
    EXPECT_THROW_CASE((void)runtime.previewInstallDocument("agent.none", manifest, registry, ceiling, matrix, now, now),
                      InstallFailure::draftNotFound);
}

// validateInstallPreview gets only the preview and a time. It checks form, lifetime and digest,
// and cannot compare the preview with the draft or the registry; that comparison belongs to
// authorizeInstall.
TEST_F(InstallPreview, ValidatePreview) {
    const Preview good = preview(now + 1800s, now);
    // Changed without a new digest.
    const std::function<void(Preview&)> edits[] = {
        [](Preview& p) { p.revision = 2; },
        [](Preview& p) { p.version = "1.0.1"; },
        [](Preview& p) { p.registryDigest = std::string(64, '0'); },
        [](Preview& p) { p.expiresAt = "2025-01-31T12:10:00Z"; },
        [](Preview& p) { p.compatibility.status = "partial"; },
        [](Preview& p) { p.trustTuple.updateChannel = "stable"; },
    };
    // Each edit is well formed, so the old digest alone causes the refusal. With a new digest the
    // same edit passes: revision 2 is accepted here although the stored draft is at revision 1.
    for (const auto& edit : edits) {
        auto p = good;
        edit(p);
        EXPECT_THROW_CASE(InstallRuntime::validateInstallPreview(p, now), InstallFailure::validationFailed);
        EXPECT_NO_THROW(InstallRuntime::validateInstallPreview(InstallRuntime::replacingPreviewDigest(p), now));
    }

    struct Row {
        const char* label;
        std::function<void(Preview&)> change;
        // Whether the preview passes once its digest is renewed. A row with compatible set to
        // false must have false here too, since a bad compatibility block spoils the whole
        // preview.
        bool valid;
        bool compatible = true; // what validCompatibility answers
    };
    using Target = Preview::Compatibility::Target;
    // Rows that break something outside the compatibility block leave the last field at true. In
    // "long preview id" the id has 8 + 120 + 2 = 130 characters, above the limit of 128.
    const Row rows[] = {
        {"as made", [](Preview&) {}, true},
        {"partial with gaps",
         [](Preview& p) {
             // A single target is enough here, although previewing a draft with only one platform
             // is refused.
             p.compatibility = {"partial", {{"windows", "source_partial", {"gap.alpha", "gap.beta"}}}, false};
         },
         true},
        {"blocked",
         [](Preview& p) {
             // "blocked" is a valid thing for a preview to say, even though previewing against a
             // blocked platform fails in Refusals.
             p.compatibility.status = "blocked";
             p.compatibility.targets[0].status = "source_blocked";
         },
         true},
        {"32 gaps",
         [](Preview& p) {
             // The upper limit. The handles run from gap.0 to gap.31, with gap.10 after gap.9, so
             // they need not be in alphabetical order.
             for (int i = 0; i < 32; ++i)
                 p.compatibility.targets[0].gapHandles.push_back("gap." + std::to_string(i));
         },
         true},
        {"33 gaps",
         [](Preview& p) {
             // One past the limit, gap.0 to gap.32, with each handle still distinct and well
             // formed.
             for (int i = 0; i < 33; ++i)
                 p.compatibility.targets[0].gapHandles.push_back("gap." + std::to_string(i));
         },
         false, false},
        {"repeated gap",
         [](Preview& p) {
             p.compatibility.targets[0].gapHandles = {"gap.one", "gap.one"};
         },
         false, false},
        {"gap off the form", [](Preview& p) { p.compatibility.targets[0].gapHandles = {"Gap"}; }, false, false},
        {"three targets",
         [](Preview& p) {
             // With only macos and windows accepted, a third target has to repeat a platform, so
             // this row breaks both the count and the uniqueness.
             p.compatibility.targets.push_back(Target{"macos", "source_compatible", {}});
         },
         false, false},
        {"no targets", [](Preview& p) { p.compatibility.targets.clear(); }, false, false},
        {"repeated platform", [](Preview& p) { p.compatibility.targets[1].platform = "macos"; }, false, false},
        {"linux", [](Preview& p) { p.compatibility.targets[1].platform = "linux"; }, false, false},
        {"target status", [](Preview& p) { p.compatibility.targets[0].status = "compatible"; }, false, false},
        {"status", [](Preview& p) { p.compatibility.status = "source_compatible"; }, false, false},
        {"actual OS proven", [](Preview& p) { p.compatibility.actualOSExecutionProven = true; }, false, false},
        {"schema", [](Preview& p) { p.schema = "tavrix.capability_lifecycle.agent_install_preview.v2"; }, false},
        {"schema version", [](Preview& p) { p.schemaVersion = 2; }, false},
        {"revision 0", [](Preview& p) { p.revision = 0; }, false},
        {"digest upper case", [](Preview& p) { p.contentDigest = std::string(64, 'C'); }, false},
        {"family", [](Preview& p) { p.family = "skill"; }, false},
        {"version", [](Preview& p) { p.version = "1.0"; }, false},
        {"confirmation not required", [](Preview& p) { p.explicitUserConfirmationRequired = false; }, false},
        {"package copied", [](Preview& p) { p.packageCopied = true; }, false},
        {"legacy fallback", [](Preview& p) { p.legacySidecarFallback = true; }, false},
        {"trust domain", [](Preview& p) { p.trustTuple.trustDomain = "Local"; }, false},
        {"long preview id", [](Preview& p) { p.previewID = "preview." + std::string(120, 'd') + ".1"; }, false},
        {"times with offset",
         [](Preview& p) {
             // 13:00 at +01:00 is 12:00 UTC, and 13:30 is 12:30 UTC. The row passes because times
             // are compared as moments and not as text.
             p.generatedAt = "2025-01-31T13:00:00+01:00";
             p.expiresAt = "2025-01-31T13:30:00+01:00";
         },
         true},
        {"fractional time", [](Preview& p) { p.generatedAt = "2025-01-31T12:00:00.000Z"; }, false},
        {"date only", [](Preview& p) { p.expiresAt = "2025-01-31"; }, false},
        {"over 30 minutes", [](Preview& p) { p.expiresAt = "2025-01-31T12:30:01Z"; }, false},
        {"expiry before generation", [](Preview& p) { p.expiresAt = "2025-01-31T11:59:59Z"; }, false},
        {"expired by now", [](Preview& p) { p.expiresAt = "2025-01-31T12:00:00Z"; }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto p = good;
        row.change(p);
        // Without a new digest every changed row would fail for the digest alone, and the rule it
        // is meant to test would go unseen.
        p = InstallRuntime::replacingPreviewDigest(p);
        // Asked separately, so that a refusal caused by the compatibility block can be told from
        // one caused by another field.
        EXPECT_EQ(InstallRuntime::validCompatibility(p.compatibility), row.compatible);
        if (row.valid) {
            EXPECT_NO_THROW(InstallRuntime::validateInstallPreview(p, now));
        } else {
            EXPECT_THROW_CASE(InstallRuntime::validateInstallPreview(p, now), InstallFailure::validationFailed);
        }
    }

    // An expiry in the second of generation is made, yet its written times are equal.
    const WallTime second = januaryNoon() + 200ms;
    // Made at 12:00:00.2 to expire at 12:00:00.7: a real half second of life, but both times are
    // written as 12:00:00. Making compares the exact times, validating has only the written ones.
    const Preview brief = preview(januaryNoon() + 700ms, second);
    EXPECT_EQ(brief.generatedAt, brief.expiresAt);
    EXPECT_THROW_CASE(InstallRuntime::validateInstallPreview(brief, second), InstallFailure::validationFailed);
    // A draft id whose preview id passes 128 characters.
    const std::string longID = "agent." + std::string(116, 'x');
    // The draft id has 6 + 116 = 122 characters and is accepted. The preview id adds "preview."
    // and ".1", which makes 132.
    auto input = completeDraft(longID);
    (void)runtime.createDraft(input);
    const Preview longPreview =
        runtime.previewInstallDocument(longID, manifest, registry, ceiling, matrix, now + 60s, now);
    EXPECT_GT(longPreview.previewID.size(), 128u);
    EXPECT_THROW_CASE(InstallRuntime::validateInstallPreview(longPreview, now), InstallFailure::validationFailed);
}

TEST_F(InstallPreview, Authorization) {
    // The authorization and the preview are made by separate calls with equal inputs. Their
    // digests agree, so nothing random goes into a preview.
    const auto pending = issue(now);
    const Preview p = preview(now + 1800s, now);
    EXPECT_FALSE(pending.installAuthorized);
    EXPECT_EQ(pending.previewDigest, p.previewDigest);
    EXPECT_EQ(pending.manifestDigest, manifest.canonicalManifestDigest);
    EXPECT_EQ(pending.capabilityID, "agent.alpha");
    EXPECT_EQ(pending.packageVersion, "1.0.0");
    EXPECT_EQ(pending.trustTuple, manifest.trustTuple);
    // Kept as the exact time, quarter second included, unlike the written expiry of the preview.
    EXPECT_EQ(pending.expiresAt, now + 1800s);
    EXPECT_EQ(pending.revision, 1);

    // Confirming changes the flag and nothing else. The result is the same at whatever moment
    // within the lifetime it happens.
    auto expected = pending;
    expected.installAuthorized = true;
    EXPECT_EQ(confirm(pending, now), expected);
    EXPECT_EQ(confirm(pending, now + 5s), expected);
    // The last whole second that still works. At 1800 seconds the authorization has expired, so
    // the end itself is excluded.
    EXPECT_EQ(confirm(pending, now + 1799s), expected);
    EXPECT_TRUE(confirm(pending, now + 5s).installAuthorized);

    // Confirmed once, it is not pending any more.
    EXPECT_THROW_CASE((void)confirm(confirm(pending, now), now + 1s), InstallFailure::authorizationStale);
    // The end of its life.
    EXPECT_THROW_CASE((void)confirm(pending, now + 1800s), InstallFailure::authorizationExpired);
    EXPECT_THROW_CASE((void)confirm(pending, now + 1h), InstallFailure::authorizationExpired);
    // A binding changed by the holder.
    auto forged = pending;
    // The new time is still before the confirmation and the expiry still ahead, so this is refused
    // as a changed binding and not as expired.
    forged.issuedAt = now + 2s;
    EXPECT_THROW_CASE((void)confirm(forged, now + 5s), InstallFailure::authorizationStale);
    forged = pending;
    // An expiry of 12:28:20 is still ahead at the confirmation, but the preview digest was made
    // for 12:30:00. Shortening the life is refused just like any other change.
    forged.expiresAt = now + 1700s;
    EXPECT_THROW_CASE((void)confirm(forged, now + 5s), InstallFailure::authorizationStale);
    forged = pending;
    forged.trustTuple.updateChannel = "stable";
    EXPECT_THROW_CASE((void)confirm(forged, now + 5s), InstallFailure::authorizationStale);
    // An expiry more than 30 minutes away from the confirmation.
    forged = pending;
    // This also changes a binding, yet the answer is expired and not stale: the lifetime is tested
    // before the bindings are compared.
    forged.expiresAt = now + 1h;
    EXPECT_THROW_CASE((void)confirm(forged, now), InstallFailure::authorizationExpired);

    // Another valid registry snapshot.
    auto other = registry;
    other.entries.push_back({"tool.extra", "tool", 1, std::string(64, '9'), {}, {}, {}});
    // The digest is renewed after the entry is added, so the snapshot is valid in itself and
    // differs only from the one the authorization was issued for.
    other.registryDigest = InstallRuntime::canonicalRegistryDigest(other.entries);
    EXPECT_THROW_CASE((void)runtime.authorizeInstall(pending, manifest, other, ceiling, matrix, now + 5s),
                      InstallFailure::authorizationStale);
    // A failing input fails as the preview does.
    other.registryDigest = std::string(64, '0');
    EXPECT_THROW_CASE((void)runtime.authorizeInstall(pending, manifest, other, ceiling, matrix, now + 5s),
                      InstallFailure::validationFailed);

    // A new revision of the draft, even with the same content.
    (void)runtime.replaceDraft("agent.draft", 1, runtime.currentDraft("agent.draft").body);
    // The same body stored again becomes revision 2, and the authorization is bound to revision 1.
    EXPECT_THROW_CASE((void)confirm(pending, now + 5s), InstallFailure::authorizationStale);
    const auto reissued = issue(now + 10s);
    EXPECT_EQ(reissued.revision, 2);
    EXPECT_TRUE(confirm(reissued, now + 20s).installAuthorized);
}

// The lifecycle runtime opens the same data directory as the draft runtime and takes the
// authorization as its input. All three calls use the same time and ids, so a refused install does
// not use up the ids.
TEST_F(InstallPreview, LifecycleInstallsConfirmed) {
    const NativeCapabilityLifecycleRuntime lifecycle(sandbox.work() / "data");
    const auto pending = issue(now);
    const auto confirmed = confirm(pending, now + 5s);
    const std::string rootDigest(64, 'd');
    // The pending authorization is refused although it is within its lifetime: its
    // installAuthorized flag is still false.
    EXPECT_THROW_CASE((void)lifecycle.install(pending, manifest.trustTuple, "uop.root.agent", rootDigest,
                                              "install.agent.alpha", true, now + 6s),
                      NativeCapabilityLifecycleError::invalidRequest);
    // The tuple given by the caller must match the authorization's. This one differs at least in
    // its update channel, "stable".
    EXPECT_THROW_CASE((void)lifecycle.install(confirmed, {"pub.example", "local.dev", "skill.read", "stable"},
                                              "uop.root.agent", rootDigest, "install.agent.alpha", true, now + 6s),
                      NativeCapabilityLifecycleError::invalidRequest);
    const auto response = lifecycle.install(confirmed, manifest.trustTuple, "uop.root.agent", rootDigest,
                                            "install.agent.alpha", true, now + 6s);
    EXPECT_EQ(response.record.family, "agent");
    EXPECT_EQ(response.record.id, "agent.alpha");
    EXPECT_EQ(response.record.version, "1.0.0");
    // The caller never passes this digest to install. It comes from the manifest's 'c' fill and
    // reaches the record by way of the authorization.
    EXPECT_EQ(response.record.contentDigest, std::string(64, 'c'));
    EXPECT_EQ(response.record.trustTuple, manifest.trustTuple);
    // Reads the record back by its id, to show that the install was kept and not only returned.
    EXPECT_EQ(lifecycle.record("agent.alpha")->family, "agent");
}

} // namespace
} // namespace tavrix::NativeAgentInstallPreviewTests
