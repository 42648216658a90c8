// Execution-authority binding: a bound receipt and its self-check, each refusal in its rule's
// order, long dependency chains, and the JSON forms.
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/verification/NativeAgentDefinitionExecutionAuthorityRuntime.hpp"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using AuthorityRuntime = NativeAgentDefinitionExecutionAuthorityRuntime;
using AuthorityCase = NativeAgentDefinitionExecutionAuthorityError;
using AuthorityFamily = NativeAgentDefinitionCapabilityFamily;
using AuthorityReference = NativeAgentDefinitionCapabilityReference;
using AuthorityRow = NativeAgentDefinitionVerifiedRegistryRow;
using JSON = nlohmann::json;

// Binds a request to a registry snapshot and checks the receipt or the one error code that comes
// back. A fixture holds a matching pair; a test changes part of it, then either recomputes the
// digests, so that the rule under test answers, or leaves them stale, so that the digest checks
// do. Further tests alter finished receipts, walk very long dependency chains and take the types
// through JSON and back.
std::string authorityHex(char c) { return std::string(64, c); }

// The subject digest is the same for all references made here, so they differ by family, id and
// revision alone.
AuthorityReference authorityRef(AuthorityFamily family, std::string id, std::int64_t revision = 1) {
    return {family, std::move(id), revision, authorityHex('a')};
}

// The defaults are the values bind accepts: a read-only ceiling and no external effect. Tests that
// need a refused row change one of them afterwards.
AuthorityRow authorityRow(AuthorityReference reference, std::vector<AuthorityReference> dependencies = {}) {
    return {std::move(reference), "read_only_local", "none", std::move(dependencies)};
}

// Request and snapshot travel together because three digests tie them to each other. Any edit
// makes at least one of them stale until reseal runs.
struct AuthorityFixture {
    NativeAgentDefinitionExecutionAuthorityRequest request;
    NativeAgentDefinitionExecutionAuthoritySnapshot snapshot;

    // The snapshot's digest over its rows, the request's expectation of it and its own digest.
    void reseal() {
        // The order is fixed: rows give the snapshot digest, the request copies it, and only then
        // is the request digested, since its digest covers the expected snapshot digest. Digesting
        // the request first would leave it stale at once.
        snapshot.snapshotDigest = AuthorityRuntime::canonicalSnapshotDigest(snapshot.rows);
        request.expectedSnapshotDigest = snapshot.snapshotDigest;
        request.requestDigest = AuthorityRuntime::canonicalRequestDigest(request);
    }
};

// One reference of each family, in ascending order (mcp, sdk, skill, tool); the skill row depends
// on the mcp and tool rows.
AuthorityFixture authorityFixture() {
    AuthorityFixture f;
    const auto mcp = authorityRef(AuthorityFamily::mcp, "mcp.files");
    const auto sdk = authorityRef(AuthorityFamily::sdk, "sdk.core");
    const auto skill = authorityRef(AuthorityFamily::skill, "skill.review");
    const auto tool = authorityRef(AuthorityFamily::tool, "tool.grep");
    f.snapshot.schema = AuthorityRuntime::snapshotSchema;
    // Rows are sorted by family and id, not by dependency: the skill row comes before the tool row
    // it depends on. A row's own dependency list must ascend as well, hence mcp before tool.
    f.snapshot.rows = {authorityRow(mcp), authorityRow(sdk), authorityRow(skill, {mcp, tool}), authorityRow(tool)};
    auto& r = f.request;
    r.schema = AuthorityRuntime::schema;
    r.executionClass = AuthorityRuntime::executionClass;
    r.definitionID = "agent.reviewer";
    r.definitionRevision = 3;
    r.definitionDigest = authorityHex('1');
    r.modelPolicy = {"model.local", 2, authorityHex('2'), 600, 4};
    // The same four references in the same order as the rows. Tests below reach into both lists by
    // position (0 mcp, 1 sdk, 2 skill, 3 tool), so inserting an entry here shifts what they
    // change.
    r.capabilityReferences = {mcp, sdk, skill, tool};
    r.authorityRequirements = {"authority.local.read"};
    r.permissionManifestDigest = authorityHex('3');
    r.draftRestore = {"draft.reviewer", 3, authorityHex('4')};
    // Runs after the last field is set; anything assigned later would need another call.
    f.reseal();
    return f;
}

// Gives the code of the refusal, or nullopt when binding succeeds. Exceptions of other types pass
// through and fail the test.
std::optional<AuthorityCase> authorityBindError(const AuthorityFixture& f) {
    try {
        (void)AuthorityRuntime{}.bind(f.request, f.snapshot);
        return std::nullopt;
    } catch (const Error<AuthorityCase>& error) {
        return error.code();
    }
}

// Checks each digest in the receipt against its source, then that the receipt passes its own check
// without the request or snapshot at hand.
TEST(NativeAgentDefinitionExecutionAuthorityRuntime, BindsIntoASelfVerifyingReceipt) {
    const auto f = authorityFixture();
    const auto receipt = AuthorityRuntime{}.bind(f.request, f.snapshot);
    EXPECT_EQ(receipt.status, "bound_no_effect");
    EXPECT_EQ(receipt.previewState, "valid_no_effects");
    // A literal on purpose: computing the expected value with the same helper would let a change
    // in the encoding alter both sides unnoticed.
    EXPECT_EQ(receipt.authorityRequirementsDigest, "45f583b35b38b1493ffde04cdfb2bdca01d2bc2e2dedd8112da612a02929eb8b");
    EXPECT_EQ(receipt.resolvedReferenceDigest,
              AuthorityRuntime::canonicalReferencesDigest(f.request.capabilityReferences));
    // Hashing the JSON form directly must agree with the dedicated function above, which ties that
    // function to the compact, key-sorted encoding.
    EXPECT_EQ(receipt.resolvedReferenceDigest, PlatformJSON::compactSortedSHA256(JSON(f.request.capabilityReferences)));
    EXPECT_EQ(receipt.snapshotDigest, f.snapshot.snapshotDigest);
    EXPECT_EQ(receipt.modelPolicyDigest, authorityHex('2'));
    EXPECT_EQ(receipt.draftID, "draft.reviewer");
    EXPECT_EQ(receipt.restoredRevision, 3);
    EXPECT_EQ(receipt.noEffect, NativeAgentDefinitionNoEffect{});
    // The digest cannot cover itself, so its key is removed before the remaining JSON is hashed.
    JSON shadow = receipt;
    shadow.erase("receipt_digest");
    EXPECT_EQ(receipt.receiptDigest, PlatformJSON::compactSortedSHA256(shadow));

    const auto again = AuthorityRuntime{}.bind(f.request, f.snapshot);
    // Compares serialized bytes rather than objects, so a second binding must also write the same
    // text.
    EXPECT_EQ(PlatformJSON::compactSorted(JSON(again)), PlatformJSON::compactSorted(JSON(receipt)));
    EXPECT_TRUE(AuthorityRuntime::verifyReceipt(receipt));
}

TEST(NativeAgentDefinitionExecutionAuthorityRuntime, VerifyReceiptFailsAfterAnyOneChange) {
    // The two fixture calls build separate but equal values, so the request from one matches the
    // snapshot from the other.
    const auto receipt = AuthorityRuntime{}.bind(authorityFixture().request, authorityFixture().snapshot);
    using Receipt = NativeAgentDefinitionExecutionAuthorityReceipt;
    // The receipt digest is not recomputed after a change. The last two entries touch the digest
    // itself, once with a well-formed wrong value and once with an upper-case letter.
    const std::vector<std::function<void(Receipt&)>> changes = {
        [](Receipt& r) { r.schema = "x"; },
        [](Receipt& r) { r.status = "bound"; },
        [](Receipt& r) { r.definitionID = "agent.other"; },
        [](Receipt& r) { r.definitionRevision = 4; },
        [](Receipt& r) { r.definitionDigest = authorityHex('9'); },
        [](Receipt& r) { r.snapshotDigest = authorityHex('9'); },
        [](Receipt& r) { r.resolvedReferenceDigest = authorityHex('9'); },
        [](Receipt& r) { r.modelPolicyDigest = authorityHex('9'); },
        [](Receipt& r) { r.permissionManifestDigest = authorityHex('9'); },
        [](Receipt& r) { r.authorityRequirementsDigest = authorityHex('9'); },
        [](Receipt& r) { r.draftID = "draft.other"; },
        [](Receipt& r) { r.restoredRevision = 4; },
        [](Receipt& r) { r.priorRevisionDigest = authorityHex('9'); },
        [](Receipt& r) { r.previewState = "valid"; },
        [](Receipt& r) { r.noEffect.registryWritten = true; },
        [](Receipt& r) { r.noEffect.installPerformed = true; },
        [](Receipt& r) { r.noEffect.providerStarted = true; },
        [](Receipt& r) { r.noEffect.networkCalled = true; },
        [](Receipt& r) { r.noEffect.credentialAccessed = true; },
        [](Receipt& r) { r.noEffect.externalEffect = true; },
        [](Receipt& r) { r.noEffect.sidecarRemovable = true; },
        [](Receipt& r) { r.receiptDigest = authorityHex('9'); },
        [](Receipt& r) { r.receiptDigest[0] = 'A'; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Starts from the untouched receipt each time, so a refusal belongs to the change at that
        // index.
        Receipt changed = receipt;
        changes[i](changed);
        EXPECT_FALSE(AuthorityRuntime::verifyReceipt(changed)) << "change " << i;
    }
    // Another requirement list's digest fails even with the receipt's own digest recomputed.
    Receipt other = receipt;
    // The hash of a write requirement replaces that of the permitted one. Since the receipt digest
    // is then made to fit, the refusal shows that verifyReceipt also judges this field by its
    // value.
    other.authorityRequirementsDigest = PlatformJSON::compactSortedSHA256(JSON::array({"authority.local.write"}));
    JSON shadow = other;
    shadow.erase("receipt_digest");
    other.receiptDigest = PlatformJSON::compactSortedSHA256(shadow);
    EXPECT_FALSE(AuthorityRuntime::verifyReceipt(other));
}

// A row breaks one rule in a valid fixture, or sits just inside a limit and expects nullopt. The
// limits are shown from both sides: 3600 seconds pass and 3601 do not, 64 tasks pass and 65 do
// not, ids of 3 and 128 characters pass while 2 and 129 do not.
TEST(NativeAgentDefinitionExecutionAuthorityRuntime, RefusesTheFirstBrokenRule) {
    using F = AuthorityFixture;
    const struct {
        const char* name;
        std::function<void(F&)> change;
        // True recomputes the digests after the change, so the rule itself has to refuse it. False
        // keeps them as the change left them, for rows that test the digest checks or set a digest
        // by hand.
        bool reseal;
        std::optional<AuthorityCase> expected;
    } rows[] = {
        {"no sdk reference",
         [](F& f) { f.request.capabilityReferences.erase(f.request.capabilityReferences.begin() + 1); }, true,
         AuthorityCase::invalidRequest},
        {"requirement twice", [](F& f) { f.request.authorityRequirements.push_back("authority.local.read"); }, true,
         AuthorityCase::invalidAuthorityRequirements},
        {"requirements out of order",
         [](F& f) {
             // Neither entry is the permitted read requirement, yet the answer concerns their
             // order. The order check therefore comes before the check for escalation.
             f.request.authorityRequirements = {"authority.z", "authority.a"};
         },
         true, AuthorityCase::invalidAuthorityRequirements},
        {"write requirement", [](F& f) { f.request.authorityRequirements = {"authority.local.write"}; }, true,
         AuthorityCase::authorityEscalation},
        {"no requirement", [](F& f) { f.request.authorityRequirements.clear(); }, true,
         AuthorityCase::authorityEscalation},
        {"upper-case requirement", [](F& f) { f.request.authorityRequirements = {"Authority.local.read"}; }, true,
         AuthorityCase::invalidRequest},
        {"timeout 3600", [](F& f) { f.request.modelPolicy.timeoutSeconds = 3600; }, true, std::nullopt},
        {"timeout 3601", [](F& f) { f.request.modelPolicy.timeoutSeconds = 3601; }, true,
         AuthorityCase::invalidRequest},
        {"timeout 0", [](F& f) { f.request.modelPolicy.timeoutSeconds = 0; }, true, AuthorityCase::invalidRequest},
        {"64 tasks", [](F& f) { f.request.modelPolicy.maxParallelTasks = 64; }, true, std::nullopt},
        {"65 tasks", [](F& f) { f.request.modelPolicy.maxParallelTasks = 65; }, true, AuthorityCase::invalidRequest},
        {"id of 3", [](F& f) { f.request.definitionID = "abc"; }, true, std::nullopt},
        {"id of 2", [](F& f) { f.request.definitionID = "ab"; }, true, AuthorityCase::invalidRequest},
        {"id of 128", [](F& f) { f.request.definitionID = std::string(128, 'a'); }, true, std::nullopt},
        {"id of 129", [](F& f) { f.request.definitionID = std::string(129, 'a'); }, true,
         AuthorityCase::invalidRequest},
        {"id with a digit first", [](F& f) { f.request.definitionID = "1abc"; }, true, AuthorityCase::invalidRequest},
        {"execution class", [](F& f) { f.request.executionClass = "automatic"; }, true, AuthorityCase::invalidRequest},
        {"snapshot schema", [](F& f) { f.snapshot.schema = "x"; }, false, AuthorityCase::snapshotDigestMismatch},
        {"snapshot digest form", [](F& f) { f.snapshot.snapshotDigest = "abc"; }, false,
         AuthorityCase::snapshotDigestMismatch},
        {"snapshot rows changed", [](F& f) { f.snapshot.rows[0].reference.revision = 2; }, false,
         AuthorityCase::snapshotDigestMismatch},
        {"another expected snapshot",
         [](F& f) {
             // Only the request is digested again, by hand. Calling reseal would overwrite the
             // foreign expectation with the real snapshot digest and the row would bind.
             f.request.expectedSnapshotDigest = authorityHex('e');
             f.request.requestDigest = AuthorityRuntime::canonicalRequestDigest(f.request);
         },
         false, AuthorityCase::snapshotDigestMismatch},
        {"field changed after digesting", [](F& f) { f.request.definitionRevision = 4; }, false,
         AuthorityCase::digestMismatch},
        {"skill before mcp",
         [](F& f) { std::swap(f.request.capabilityReferences[0], f.request.capabilityReferences[2]); }, true,
         AuthorityCase::referenceOrder},
        {"revision 10 before 9",
         [](F& f) {
             // The mcp.files references now run 10, 9, 1. Family and id are equal, so the revision
             // decides, and it must ascend.
             auto& refs = f.request.capabilityReferences;
             refs.insert(refs.begin(), {authorityRef(AuthorityFamily::mcp, "mcp.files", 10),
                                        authorityRef(AuthorityFamily::mcp, "mcp.files", 9)});
         },
         true, AuthorityCase::referenceOrder},
        {"reference twice",
         [](F& f) {
             // Two equal neighbours get their own code, duplicateReference, instead of being
             // reported as an order problem.
             f.request.capabilityReferences.insert(f.request.capabilityReferences.begin(),
                                                   f.request.capabilityReferences[0]);
         },
         true, AuthorityCase::duplicateReference},
        {"unreferenced read_write_local row",
         [](F& f) {
             // tool.zip sorts after tool.grep, so the rows stay in order, and the request does not
             // mention it. The refusal shows that the ceiling is checked on snapshot rows even
             // when nothing refers to them.
             auto row = authorityRow(authorityRef(AuthorityFamily::tool, "tool.zip"));
             row.authorityCeiling = "read_write_local";
             f.snapshot.rows.push_back(row);
         },
         true, AuthorityCase::authorityEscalation},
        {"row with an external effect", [](F& f) { f.snapshot.rows[1].externalEffect = "network"; }, true,
         AuthorityCase::externalEffect},
        {"dependencies out of order",
         [](F& f) {
             // The skill row's dependencies become tool, mcp. They are held to the same ascending
             // order as the request's references.
             std::swap(f.snapshot.rows[2].dependencyReferences[0], f.snapshot.rows[2].dependencyReferences[1]);
         },
         true, AuthorityCase::referenceOrder},
        {"row twice", [](F& f) { f.snapshot.rows.insert(f.snapshot.rows.begin() + 1, f.snapshot.rows[1]); }, true,
         AuthorityCase::duplicateReference},
        {"rows out of order", [](F& f) { std::swap(f.snapshot.rows[0], f.snapshot.rows[3]); }, true,
         AuthorityCase::referenceOrder},
        {"self-dependent row", [](F& f) { f.snapshot.rows[3].dependencyReferences = {f.snapshot.rows[3].reference}; },
         true, AuthorityCase::dependencyCycle},
        {"dangling dependency",
         [](F& f) { f.snapshot.rows[3].dependencyReferences = {authorityRef(AuthorityFamily::tool, "tool.gone")}; },
         true, AuthorityCase::missingReference},
        {"no rows", [](F& f) { f.snapshot.rows.clear(); }, true, AuthorityCase::missingReference},
        {"diamond",
         [](F& f) {
             // sdk depends on mcp, and skill on both, so mcp is reached by two paths. Meeting a
             // finished row again is not a cycle; a walk that refused any repeat visit would fail
             // here.
             f.snapshot.rows[1].dependencyReferences = {f.snapshot.rows[0].reference};
             f.snapshot.rows[2].dependencyReferences = {f.snapshot.rows[0].reference, f.snapshot.rows[1].reference};
         },
         true, std::nullopt},
    };
    for (const auto& row : rows) {
        auto f = authorityFixture();
        row.change(f);
        // The change comes first and the digests after it, so they describe the changed data.
        if (row.reseal) f.reseal();
        EXPECT_EQ(authorityBindError(f), row.expected) << row.name;
    }
}

// `count` tool rows, each depending on the next; the request references the first.
AuthorityFixture authorityChain(int count, bool closeRing) {
    // Starts from the normal fixture and replaces its tool part. With a count of 3 the links are 0
    // to 1 to 2, and closing the ring adds 2 to 0.
    auto f = authorityFixture();
    const auto id = [](int i) {
        char text[32];
        // Zero padding makes text order equal to number order: n000009 sorts before n000010, while
        // n10 would sort before n9 and the rows would be refused as out of order. Six digits are
        // enough for the counts used here.
        std::snprintf(text, sizeof text, "tool.n%06d", i);
        return authorityRef(AuthorityFamily::tool, text);
    };
    f.snapshot.rows.resize(3); // mcp, sdk and skill (whose dependency on tool.grep goes)
    // The tool.grep row is gone, so keeping the old list would leave a dangling dependency and end
    // in missingReference.
    f.snapshot.rows[2].dependencyReferences = {f.snapshot.rows[0].reference};
    for (int i = 0; i < count; ++i) {
        std::vector<AuthorityReference> next;
        // The last row has no successor: it gets an empty list, or a link back to the first row
        // when a ring is wanted.
        if (i + 1 < count)
            next.push_back(id(i + 1));
        else if (closeRing)
            next.push_back(id(0));
        f.snapshot.rows.push_back(authorityRow(id(i), std::move(next)));
    }
    // Position 3 held tool.grep, which no longer has a row. Pointing it at the first link makes
    // the chain reachable from the request.
    f.request.capabilityReferences[3] = id(0);
    f.reseal();
    return f;
}

// One call per link would need 100000 nested frames, enough to endanger the stack, so the walk has
// to keep its own list of pending rows. In the second case the ring closes only at row 20000, so a
// cycle must also be found at depth.
TEST(NativeAgentDefinitionExecutionAuthorityRuntime, WalksLongDependencyChainsWithoutRecursion) {
    EXPECT_EQ(authorityBindError(authorityChain(100000, false)), std::nullopt);
    EXPECT_EQ(authorityBindError(authorityChain(20000, true)), AuthorityCase::dependencyCycle);
}

// Reading is lenient about unknown keys but strict about missing keys, wrong types and unknown
// family names.
TEST(NativeAgentDefinitionExecutionAuthorityRuntime, JSONForms) {
    const auto f = authorityFixture();
    JSON request = f.request;
    // Extra keys at the top level and inside a nested object are both dropped. The digest still
    // fits afterwards because it is computed from the fields that were read, not from the incoming
    // text.
    request["note"] = "ignored";
    request["model_policy"]["extra"] = 1;
    const auto read = request.get<NativeAgentDefinitionExecutionAuthorityRequest>();
    EXPECT_EQ(read, f.request);
    EXPECT_EQ(AuthorityRuntime::canonicalRequestDigest(read), f.request.requestDigest);

    const JSON snapshot = f.snapshot;
    EXPECT_EQ(snapshot.get<NativeAgentDefinitionExecutionAuthoritySnapshot>(), f.snapshot);
    EXPECT_EQ(snapshot["rows"][0]["reference"]["family"], "mcp");

    const auto receipt = AuthorityRuntime{}.bind(f.request, f.snapshot);
    EXPECT_EQ(JSON(receipt).get<NativeAgentDefinitionExecutionAuthorityReceipt>(), receipt);
    // Pins the number of top-level keys, with no_effect counting as one. A field added to the
    // receipt changes its digest too, and this makes such a change visible.
    EXPECT_EQ(JSON(receipt).size(), 16u);

    // True only for the project's own decoding error. An exception straight from the JSON library
    // is not caught, so it fails the test instead of counting as a proper refusal.
    const auto readFails = [](JSON value) {
        try {
            (void)value.get<AuthorityReference>();
            return false;
        } catch (const Error<JSONDecodingError>&) {
            return true;
        }
    };
    JSON reference = f.request.capabilityReferences[0];
    // The unchanged reference must read first; otherwise the failures below could have another
    // cause than the edit.
    EXPECT_FALSE(readFails(reference));
    reference["family"] = "agent";
    EXPECT_TRUE(readFails(reference));
    // Taken from the fixture again, so the previous edit is undone and a single key is at fault
    // each time.
    reference = f.request.capabilityReferences[0];
    reference.erase("subject_digest");
    EXPECT_TRUE(readFails(reference));
    reference = f.request.capabilityReferences[0];
    // A number written as text is refused, not converted.
    reference["revision"] = "1";
    EXPECT_TRUE(readFails(reference));
}

} // namespace
} // namespace tavrix
