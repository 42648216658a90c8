// Hermetic dry run: the receipt of a bound definition and its check against the request, each
// refusal in the order of the validation table, and exact request decoding.
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/verification/NativeAgentDefinitionDryRunRuntime.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using DryRun = NativeAgentDefinitionDryRunRuntime;
using DryRunCase = NativeAgentDefinitionDryRunError;
using DryRunRequest = NativeAgentDefinitionDryRunRequest;
using JSON = nlohmann::json;

// Builds a dry-run request in layers and checks what the run, the receipt check and the decoder
// answer when one layer is off. The definition is digested first, an execution-authority receipt
// is bound to it next, and the request digest comes last, so a change to an inner layer leaves the
// outer digests stale unless the test recomputes them. The tests use that to choose which rule
// answers. Errors are compared by code through one helper, where an empty result means the call
// went through.
std::string dryRunHex(char c) { return std::string(64, c); }

// Revision is the one part a caller chooses; the rest is fixed, so two calls with the same
// revision give equal definitions and digests.
NativeAgentDefinitionDocument dryRunDefinition(std::int64_t revision) {
    NativeAgentDefinitionDocument d;
    d.schema = DryRun::definitionSchema;
    d.schemaVersion = 1;
    d.canonicalProfile = DryRun::canonicalProfile;
    d.definitionState = "validated";
    d.capabilityID = "agent.reviewer.package";
    d.definitionID = "agent.reviewer";
    d.revision = revision;
    d.modelPolicyHandle = "model.local.small";
    d.timeoutSeconds = 600;
    d.maxParallelTasks = 4;
    // Entries ascend by id, review before summary. Swapping these two, or repeating one, is
    // refused with referenceOrder.
    d.portableSkillRefs = {{"skill.review", 1, dryRunHex('a')}, {"skill.summary", 2, dryRunHex('b')}};
    d.portableToolRefs = {{"tool.grep", 1, dryRunHex('c')}};
    d.portableMCPRefs = {{"mcp.files", 1, dryRunHex('d')}};
    d.portableSDKRefs = {{"sdk.core", 9, dryRunHex('e')}};
    d.authorityRequirements = {"authority.local.read"};
    d.entryActionHandle = "action.review.start";
    d.uopRootCorrelationID = "uop.root.review";
    // Computed after the other fields, because a field set later would leave the digest stale. The
    // old value of the digest field does not matter: tests below call the same function on a
    // definition that already carries one.
    d.definitionDigest = DryRun::canonicalDefinitionDigest(d);
    return d;
}

// The execution-authority receipt that binds `definition`: a snapshot with one row per reference.
NativeAgentDefinitionExecutionAuthorityReceipt dryRunAuthority(const NativeAgentDefinitionDocument& d) {
    using Family = NativeAgentDefinitionCapabilityFamily;
    using Authority = NativeAgentDefinitionExecutionAuthorityRuntime;
    // Request and snapshot are filled side by side from the same references, so what the request
    // asks for has a matching row to resolve to.
    NativeAgentDefinitionExecutionAuthorityRequest request;
    NativeAgentDefinitionExecutionAuthoritySnapshot snapshot;
    snapshot.schema = Authority::snapshotSchema;
    // The families go in the ascending order that binding demands (mcp, sdk, skill, tool), not in
    // the order the definition sets them. For this definition the result is mcp.files, sdk.core,
    // skill.review, skill.summary, tool.grep. Listing skills first would make bind refuse the
    // fixture.
    const std::pair<const std::vector<NativeAgentPortableReference>*, Family> lists[] = {
        {&d.portableMCPRefs, Family::mcp},
        {&d.portableSDKRefs, Family::sdk},
        {&d.portableSkillRefs, Family::skill},
        {&d.portableToolRefs, Family::tool}};
    for (const auto& [list, family] : lists) {
        for (const auto& portable : *list) {
            NativeAgentDefinitionCapabilityReference reference{family, portable.capabilityID, portable.revision,
                                                               portable.subjectDigest};
            request.capabilityReferences.push_back(reference);
            // No dependencies, a read-only ceiling and no external effect: a row that bind
            // accepts. A wider ceiling or an effect would end in a refusal even before the dry run
            // is reached.
            snapshot.rows.push_back({reference, "read_only_local", "none", {}});
        }
    }
    // Needed before the request is finished, since the request names this digest as the snapshot
    // it expects.
    snapshot.snapshotDigest = Authority::canonicalSnapshotDigest(snapshot.rows);
    request.schema = Authority::schema;
    request.executionClass = Authority::executionClass;
    request.definitionID = d.definitionID;
    request.definitionRevision = d.revision;
    request.definitionDigest = d.definitionDigest;
    // The handle, 600 seconds and 4 tasks repeat literals from dryRunDefinition. Nothing here
    // derives one from the other, so change them together.
    request.modelPolicy = {"model.local.small", 1, dryRunHex('7'), 600, 4};
    request.authorityRequirements = {"authority.local.read"};
    request.permissionManifestDigest = dryRunHex('8');
    // The restored revision follows the definition: a request built for revision 2 also restores
    // draft revision 2.
    request.draftRestore = {"draft.reviewer", d.revision, dryRunHex('9')};
    request.expectedSnapshotDigest = snapshot.snapshotDigest;
    // Last field set, because the digest covers the ones above, the expected snapshot digest among
    // them. If bind refuses the pair it throws, so a broken fixture stops the test instead of
    // giving a half-filled receipt.
    request.requestDigest = Authority::canonicalRequestDigest(request);
    return Authority{}.bind(request, snapshot);
}

// The steps depend on each other: the receipt needs a digested definition, and the request digest
// needs the receipt and the platforms in place. Tests that change a field afterwards must
// recompute the digests they do not mean to break, from the inside out.
DryRunRequest dryRunRequest(std::int64_t revision = 3) {
    DryRunRequest request;
    request.schema = DryRun::schema;
    request.executionClass = DryRun::executionClass;
    request.definition = dryRunDefinition(revision);
    request.executionAuthorityReceipt = dryRunAuthority(request.definition);
    request.requiredPlatforms = DryRun::requiredPlatforms();
    request.requestDigest = DryRun::canonicalRequestDigest(request);
    return request;
}

// Turns a call into its error code, or nullopt when it returns normally. Only the dry run's own
// error type is caught; an authority error or a JSON library exception escapes and fails the test,
// so it cannot be mistaken for the expected refusal.
template <class Call>
std::optional<DryRunCase> dryRunError(Call call) {
    try {
        call();
        return std::nullopt;
    } catch (const Error<DryRunCase>& error) {
        return error.code();
    }
}

// Checks the receipt's fields against the request first, then changes the receipt, then the
// request, to show that verification depends on both.
TEST(NativeAgentDefinitionDryRunRuntime, SimulatesIntoACompatibilityReceipt) {
    const auto request = dryRunRequest();
    const auto receipt = DryRun{}.simulate(request);
    EXPECT_EQ(receipt.status, "compatible_no_effect");
    EXPECT_EQ(receipt.definitionID, "agent.reviewer");
    EXPECT_EQ(receipt.definitionRevision, 3);
    EXPECT_EQ(receipt.authorityReceiptDigest, request.executionAuthorityReceipt.receiptDigest);
    EXPECT_EQ(receipt.requestDigest, request.requestDigest);
    // Compares the serialized text, so key names, platform order and the false execution flag are
    // pinned together. Source compatibility is claimed while execution on the platform is
    // expressly not.
    EXPECT_EQ(
        PlatformJSON::compactSorted(JSON(receipt)["compatibility"]),
        R"([{"actual_os_execution_proven":false,"platform":"macos","runtime_adapter":"swift","source_compatible":true},)"
        R"({"actual_os_execution_proven":false,"platform":"windows","runtime_adapter":"rust","source_compatible":true}])");
    // The receipt's digest covers its whole JSON form except the digest itself, which has to be
    // removed before hashing. A field added to the JSON form is therefore covered without a change
    // here.
    JSON shadow = receipt;
    shadow.erase("receipt_digest");
    EXPECT_EQ(receipt.receiptDigest, PlatformJSON::compactSortedSHA256(shadow));
    // Equal receipts from equal requests mean that nothing variable, such as a time or a random
    // id, may enter the receipt.
    EXPECT_EQ(DryRun{}.simulate(request), receipt);
    EXPECT_TRUE(DryRun::verifyReceipt(receipt, request));

    using Receipt = NativeAgentDefinitionDryRunReceipt;
    // One change per entry, with the receipt digest left as it was except in the last two, which
    // alter the digest itself: one is well formed but wrong, the other holds an upper-case letter.
    const std::vector<std::function<void(Receipt&)>> changes = {
        [](Receipt& r) { r.schema = "x"; },
        [](Receipt& r) { r.status = "compatible"; },
        [](Receipt& r) { r.definitionID = "agent.other"; },
        [](Receipt& r) { r.definitionRevision = 2; },
        [](Receipt& r) { r.definitionDigest = dryRunHex('0'); },
        [](Receipt& r) { r.authorityReceiptDigest = dryRunHex('0'); },
        [](Receipt& r) { r.requestDigest = dryRunHex('0'); },
        [](Receipt& r) { r.compatibility[1].actualOSExecutionProven = true; },
        [](Receipt& r) { std::swap(r.compatibility[0], r.compatibility[1]); },
        [](Receipt& r) { r.simulationDigest = dryRunHex('0'); },
        [](Receipt& r) { r.noEffect.fileWritten = true; },
        [](Receipt& r) { r.receiptDigest = dryRunHex('0'); },
        [](Receipt& r) { r.receiptDigest[3] = 'F'; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // A fresh copy for each change keeps an earlier one from causing a later refusal.
        Receipt changed = receipt;
        changes[i](changed);
        // A receipt that does not match is answered with false. An unusable request, as in the
        // cases below, throws instead.
        EXPECT_FALSE(DryRun::verifyReceipt(changed, request)) << "change " << i;
    }
    // The definition is digested again after its timeout goes from 600 to 601, so it is consistent
    // in itself but no longer the one the authority receipt binds. The request digest stays stale
    // on purpose: the expected code shows that the binding is checked before that digest.
    auto stale = request;
    stale.definition.timeoutSeconds = 601;
    stale.definition.definitionDigest = DryRun::canonicalDefinitionDigest(stale.definition);
    EXPECT_EQ(dryRunError([&] { (void)DryRun::verifyReceipt(receipt, stale); }),
              DryRunCase::definitionAuthorityMismatch);
    stale = request;
    // Sixty-four zeros have the form of a digest, so the comparison is what refuses them, not the
    // form check.
    stale.requestDigest = dryRunHex('0');
    EXPECT_EQ(dryRunError([&] { (void)DryRun::verifyReceipt(receipt, stale); }), DryRunCase::requestDigestMismatch);
}

// Each row spoils a fresh, valid request. Most rows leave the digests stale, so their expected
// code also fixes the order of checks: a timeout of 0 must be reported as timeoutBoundary although
// the definition digest no longer fits either. Moving a digest check forward would change these
// answers.
TEST(NativeAgentDefinitionDryRunRuntime, RefusesInTableOrder) {
    const struct {
        const char* name;
        std::function<void(DryRunRequest&)> change;
        std::optional<DryRunCase> expected;
    } rows[] = {
        {"timeout 0", [](DryRunRequest& r) { r.definition.timeoutSeconds = 0; }, DryRunCase::timeoutBoundary},
        {"timeout 3601", [](DryRunRequest& r) { r.definition.timeoutSeconds = 3601; }, DryRunCase::timeoutBoundary},
        {"0 tasks", [](DryRunRequest& r) { r.definition.maxParallelTasks = 0; }, DryRunCase::parallelismBoundary},
        {"65 tasks", [](DryRunRequest& r) { r.definition.maxParallelTasks = 65; }, DryRunCase::parallelismBoundary},
        {"bad capability id before timeout 0",
         [](DryRunRequest& r) {
             // Two broken rules at once: the capital letter makes the id invalid and the timeout
             // is out of range. Getting invalidRequest proves that the id is looked at first.
             r.definition.capabilityID = "Agent";
             r.definition.timeoutSeconds = 0;
         },
         DryRunCase::invalidRequest},
        {"upper-case request digest", [](DryRunRequest& r) { r.requestDigest[0] = 'A'; }, DryRunCase::invalidRequest},
        {"wrong request digest", [](DryRunRequest& r) { r.requestDigest = dryRunHex('0'); },
         DryRunCase::requestDigestMismatch},
        {"platforms reversed",
         [](DryRunRequest& r) {
             // The same two platforms in the wrong order. Recomputing the digest leaves the order
             // as the only thing to refuse.
             r.requiredPlatforms = {"windows", "macos"};
             r.requestDigest = DryRun::canonicalRequestDigest(r);
         },
         DryRunCase::platformCompatibilityMismatch},
        {"execution class", [](DryRunRequest& r) { r.executionClass = "hermetic"; }, DryRunCase::invalidRequest},
        {"state", [](DryRunRequest& r) { r.definition.definitionState = "draft"; }, DryRunCase::invalidRequest},
        {"process started", [](DryRunRequest& r) { r.definition.processStarted = true; }, DryRunCase::invalidRequest},
        {"no skill reference", [](DryRunRequest& r) { r.definition.portableSkillRefs.clear(); },
         DryRunCase::invalidRequest},
        {"skills descending",
         [](DryRunRequest& r) { std::swap(r.definition.portableSkillRefs[0], r.definition.portableSkillRefs[1]); },
         DryRunCase::referenceOrder},
        {"skill twice", [](DryRunRequest& r) { r.definition.portableSkillRefs[1] = r.definition.portableSkillRefs[0]; },
         DryRunCase::referenceOrder},
        {"copied definition digest", [](DryRunRequest& r) { r.definition.definitionDigest = dryRunHex('5'); },
         DryRunCase::definitionDigestMismatch},
        {"tampered receipt", [](DryRunRequest& r) { r.executionAuthorityReceipt.snapshotDigest = dryRunHex('5'); },
         DryRunCase::authorityReceiptTampered},
    };
    for (const auto& row : rows) {
        auto request = dryRunRequest();
        row.change(request);
        EXPECT_EQ(dryRunError([&] { (void)DryRun{}.simulate(request); }), row.expected) << row.name;
    }
}

// Covers receipts that are valid in themselves but were issued for something else, first by
// revision and then by reference list.
TEST(NativeAgentDefinitionDryRunRuntime, RefusesAReceiptIssuedForAnotherRevision) {
    auto request = dryRunRequest(2); // the receipt binds revision 2
    // The definition now says 3 while the receipt still says 2. Both digests are recomputed next,
    // or a digest mismatch could answer before the binding is compared.
    request.definition.revision = 3;
    request.definition.definitionDigest = DryRun::canonicalDefinitionDigest(request.definition);
    request.requestDigest = DryRun::canonicalRequestDigest(request);
    // Confirms that the receipt still passes its own check, so the refusal below comes from the
    // comparison with the definition and not from a tampered receipt.
    EXPECT_TRUE(NativeAgentDefinitionExecutionAuthorityRuntime::verifyReceipt(request.executionAuthorityReceipt));
    EXPECT_EQ(dryRunError([&] { (void)DryRun{}.simulate(request); }), DryRunCase::definitionAuthorityMismatch);

    // References the receipt did not resolve.
    request = dryRunRequest();
    // tool.sed sorts after tool.grep, so the list stays in order and the order rule has nothing to
    // refuse. The definition now holds six references, the receipt was bound over five.
    request.definition.portableToolRefs.push_back({"tool.sed", 1, dryRunHex('c')});
    request.definition.definitionDigest = DryRun::canonicalDefinitionDigest(request.definition);
    request.requestDigest = DryRun::canonicalRequestDigest(request);
    EXPECT_EQ(dryRunError([&] { (void)DryRun{}.simulate(request); }), DryRunCase::definitionAuthorityMismatch);
}

// Separates two kinds of refusal: a wrong set of keys mostly gives unknownField, whether a key is
// extra or absent, while a wrong type or shape gives invalidRequest. A receipt without its
// no_effect object counts as the second kind.
TEST(NativeAgentDefinitionDryRunRuntime, DecodesOnlyTheExactKeySets) {
    const auto request = dryRunRequest();
    const JSON document = request;
    EXPECT_EQ(DryRun::decodeExactRequest(PlatformJSON::compactSorted(document)), request);

    const struct {
        const char* name;
        std::function<void(JSON&)> change;
        std::optional<DryRunCase> expected;
    } rows[] = {
        {"top-level note", [](JSON& j) { j["note"] = "x"; }, DryRunCase::unknownField},
        {"no request digest", [](JSON& j) { j.erase("request_digest"); }, DryRunCase::unknownField},
        {"no definition digest", [](JSON& j) { j["definition"].erase("definition_digest"); }, DryRunCase::unknownField},
        {"receipt extra key", [](JSON& j) { j["execution_authority_receipt"]["x"] = 1; }, DryRunCase::unknownField},
        {"no_effect extra key", [](JSON& j) { j["execution_authority_receipt"]["no_effect"]["x"] = false; },
         DryRunCase::unknownField},
        {"reference extra key", [](JSON& j) { j["definition"]["portable_tool_refs"][0]["x"] = 1; },
         DryRunCase::unknownField},
        {"reference as a string", [](JSON& j) { j["definition"]["portable_mcp_refs"][0] = "mcp.files"; },
         DryRunCase::invalidRequest},
        {"references not an array", [](JSON& j) { j["definition"]["portable_sdk_refs"] = JSON::object(); },
         DryRunCase::invalidRequest},
        {"receipt without no_effect", [](JSON& j) { j["execution_authority_receipt"].erase("no_effect"); },
         DryRunCase::invalidRequest},
        {"definition not an object", [](JSON& j) { j["definition"] = JSON::array(); }, DryRunCase::invalidRequest},
        {"revision as text", [](JSON& j) { j["definition"]["revision"] = "3"; }, DryRunCase::invalidRequest},
        {"platforms not texts",
         [](JSON& j) {
             // The braces make a JSON array of two numbers. It has as many entries as the valid
             // list, so the element type is what is wrong.
             j["required_platforms"] = {1, 2};
         },
         DryRunCase::invalidRequest},
        {"empty references", [](JSON& j) { j["definition"]["portable_skill_refs"] = JSON::array(); }, std::nullopt},
    };
    // The digests are not recomputed after a change. The row with empty references still decodes,
    // which shows that decoding judges form only and leaves digests and limits to the run.
    for (const auto& row : rows) {
        JSON changed = document;
        row.change(changed);
        const std::string text = changed.dump();
        EXPECT_EQ(dryRunError([&] { (void)DryRun::decodeExactRequest(text); }), row.expected) << row.name;
    }

    const std::string whole = document.dump();
    // Dropping the opening brace of the whole document and putting another schema entry in front
    // gives an object with that key twice. The JSON library by default keeps one of the two
    // silently, so the decoder has to notice the repeat itself.
    const std::string repeated = R"({"schema":"tavrix.agent_definition_dry_run.v1",)" + whole.substr(1);
    // Balanced brackets, 100000 deep, so the text is well-formed JSON. Code that recursed once per
    // level could run out of stack instead of returning an error. It is tried both as the whole
    // text and as the definition's value.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (const std::string& text :
         {std::string("[]"), std::string("not json"), std::string(""), repeated, whole + " {}", deep,
          R"({"schema":"tavrix.agent_definition_dry_run.v1","definition":)" + deep + "}"}) {
        EXPECT_EQ(dryRunError([&] { (void)DryRun::decodeExactRequest(text); }), DryRunCase::invalidRequest)
            << text.substr(0, 40);
    }

    // An empty reference list decodes; the run then refuses it.
    JSON empty = document;
    empty["definition"]["portable_skill_refs"] = JSON::array();
    // Decoding must succeed here, or its exception would leave the test before simulate is
    // reached.
    const auto decoded = DryRun::decodeExactRequest(empty.dump());
    EXPECT_EQ(dryRunError([&] { (void)DryRun{}.simulate(decoded); }), DryRunCase::invalidRequest);
}

} // namespace
} // namespace tavrix
