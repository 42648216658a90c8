// The definition model: the definition digest and what enters it, the hashed key order, the value
// forms and the strict portable check, and reading records from JSON.
#include "AuthoringFixtures.hpp"
#include "runtime/authoring/NativeAgentDefinition.hpp"
#include "runtime/authoring/NativeAgentDefinitionDraftRuntime.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using namespace test::authoring;
using DefinitionRuntime = NativeAgentDefinitionDraftRuntime;
namespace DefinitionRules = NativeAgentDefinitionRules;

// The digest of the reference definition is fixed, and the claimed digest never enters it.
TEST(AgentDefinitionDigest, KnownValueIgnoresClaimedDigest) {
    auto p = definitionAlpha();
    // The literal pins the whole hashed form: a renamed key, another spacing or a different fixed
    // value gives a new digest, so digests computed earlier would no longer match their
    // definitions.
    EXPECT_EQ(DefinitionRuntime::canonicalDefinitionDigest(p),
              "cdedf5a7660787933d60be7581678180cd0148cd155ce0fb9f1411ae6ffca028");
    // Only the claim changes between the two calls, so equal results show that it is left out of
    // the hash. Hashing it would make the digest depend on itself.
    p.definitionDigest = std::string(64, '0');
    EXPECT_EQ(DefinitionRuntime::canonicalDefinitionDigest(p),
              "cdedf5a7660787933d60be7581678180cd0148cd155ce0fb9f1411ae6ffca028");
}

// Any hashed field, a header value, or the order of a reference list changes the digest.
TEST(AgentDefinitionDigest, EveryHashedFieldCounts) {
    const NativeAgentPortableReference a{"skill.aaa", 1, std::string(64, 'a')};
    const NativeAgentPortableReference b{"skill.bbb", 1, std::string(64, 'b')};
    auto base = definitionAlpha();
    // Two differing references sit in the base so that the "tool order" row can swap them; with
    // one entry, or two equal ones, a swap would leave the hashed text as it was.
    base.portableToolRefs = {a, b};
    // Taken after the tool references are set. A digest from before that line would differ from
    // every row for that reason alone, and no row would prove anything about its own field.
    const std::string baseDigest = DefinitionRuntime::canonicalDefinitionDigest(base);
    // Each row must move its field away from the base value, as in a timeout of 600 becoming 601
    // or a parallel limit of 2 becoming 3; a row that writes the value already there fails.
    const std::vector<std::pair<const char*, std::function<void(NativeAgentPortableDefinition&)>>> changes{
        {"capability", [](auto& p) { p.capabilityID = "agent.beta"; }},
        {"definition id", [](auto& p) { p.definitionID = "def.beta"; }},
        {"revision", [](auto& p) { p.revision = 2; }},
        {"model", [](auto& p) { p.modelPolicyHandle = "model.other"; }},
        {"timeout", [](auto& p) { p.timeoutSeconds = 601; }},
        {"parallel", [](auto& p) { p.maxParallelTasks = 3; }},
        {"skills", [&](auto& p) { p.portableSkillRefs = {a}; }},
        {"tool order",
         [&](auto& p) {
             // The same two entries, reversed. Sorting applies to object keys only, so arrays are
             // hashed in the order given.
             p.portableToolRefs = {b, a};
         }},
        {"mcp", [&](auto& p) { p.portableMCPRefs = {a}; }},
        {"sdk", [&](auto& p) { p.portableSDKRefs = {a}; }},
        {"authority", [](auto& p) { p.authorityRequirements.clear(); }},
        {"entry", [](auto& p) { p.entryActionHandle = "action.other"; }},
        {"uop", [](auto& p) { p.uopRootCorrelationID = "uop.beta"; }},
        {"adapter flag", [](auto& p) { p.providerAdapterCreated = true; }},
        {"process flag", [](auto& p) { p.processStarted = true; }},
    };
    for (const auto& [label, change] : changes) {
        SCOPED_TRACE(label);
        // A fresh copy for each row: if changes piled up, a field missing from the hash would be
        // hidden by an earlier row's change.
        auto p = base;
        change(p);
        EXPECT_NE(DefinitionRuntime::canonicalDefinitionDigest(p), baseDigest);
    }
    // The state has no row above because fromPortable supplies it, as "validated"; it can be
    // altered only on the document.
    auto document = NativeAgentDefinitionDocument::fromPortable(base, "");
    document.definitionState = "draft";
    EXPECT_NE(DefinitionRules::digest(DefinitionRules::unsignedDefinition(document)), baseDigest);
}

// The hashed text: nineteen keys in byte order, references as capability_id/revision/subject_digest,
// compact, "/" unescaped.
TEST(AgentDefinitionDigest, HashedTextLayout) {
    auto p = definitionAlpha();
    p.modelPolicyHandle = "model/slash"; // not a handle, but hashed as given
    // The one-letter digest would fail the strict check, which shows that building the hashed text
    // does not validate its input.
    p.portableSkillRefs = {{"skill.aaa", 2, "d"}};
    const std::string text = PlatformJSON::compactSorted(
        DefinitionRules::unsignedDefinition(NativeAgentDefinitionDocument::fromPortable(p, "")));
    // The raw pieces join without a break into one line. In byte order a prefix comes first, so
    // "schema" precedes "schema_version", and "portable_sdk_refs" precedes "portable_skill_refs"
    // because "d" is below "k".
    EXPECT_EQ(
        text,
        R"({"authority_requirements":["authority.local.read"],"canonical_profile":"tavrix.canonical_json.sha256.v1",)"
        R"("capability_id":"agent.alpha","definition_id":"def.alpha","definition_state":"validated",)"
        R"("entry_action_handle":"action.start","max_parallel_tasks":2,"model_policy_handle":"model/slash",)"
        R"("portable_mcp_refs":[],"portable_sdk_refs":[],)"
        R"("portable_skill_refs":[{"capability_id":"skill.aaa","revision":2,"subject_digest":"d"}],)"
        R"("portable_tool_refs":[],"process_started":false,"provider_adapter_created":false,"revision":1,)"
        R"("schema":"tavrix.capability_lifecycle.agent_definition.v1","schema_version":1,)"
        R"("timeout_seconds":600,"uop_root_correlation_id":"uop.alpha"})");
}

// Identifier bounds and alphabet.
TEST(AgentDefinitionForms, Identifier) {
    // The longest accepted text is 1 + 127 = 128 characters, and 129 is refused; at the short end
    // 3 passes and 2 fails. Digits are allowed, but not first. The trailing newline row guards
    // against a pattern whose end anchor also matches just before a final newline.
    const std::vector<std::pair<std::string, bool>> rows{{"abc", true},
                                                         {"ab", false},
                                                         {"a" + std::string(127, 'b'), true},
                                                         {"a" + std::string(128, 'b'), false},
                                                         {"1abc", false},
                                                         {"Abc", false},
                                                         {"a_b:c-d.e9", true},
                                                         {"", false},
                                                         {"abc ", false},
                                                         {"abc\n", false}};
    for (const auto& [text, expected] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(DefinitionRules::isIdentifier(text), expected);
    }
    // Handles run longer than identifiers: 1 + 191 = 192 characters pass and 193 fail, so a text
    // of 150 can be a handle without being an identifier.
    EXPECT_TRUE(DefinitionRules::isHandle("a" + std::string(191, 'b')));
    EXPECT_FALSE(DefinitionRules::isHandle("a" + std::string(192, 'b')));
    EXPECT_TRUE(isSha256Hex(std::string(64, 'f')));
    EXPECT_FALSE(isSha256Hex(std::string(64, 'F')));
    EXPECT_FALSE(isSha256Hex(std::string(63, 'f')));
}

// The strict check, rule by rule.
TEST(AgentDefinitionStrictCheck, Table) {
    const NativeAgentPortableReference good{"skill.aaa", 1, std::string(64, 'a')};
    // Upper limits are tested from both sides, such as 86400 against 86401. The 64 references are
    // copies of one value, so duplicates are accepted. The authority list may be empty but may not
    // hold an empty text. Both flags enter the digest, yet the strict check wants them false. The
    // last row shows that only the claimed digest's form is checked; whether it matches must be
    // found by comparing it with canonicalDefinitionDigest.
    const std::vector<std::tuple<const char*, std::function<void(NativeAgentPortableDefinition&)>, bool>> rows{
        {"reference definition", [](auto&) {}, true},
        {"timeout 86400", [](auto& p) { p.timeoutSeconds = 86400; }, true},
        {"timeout 86401", [](auto& p) { p.timeoutSeconds = 86401; }, false},
        {"timeout 0", [](auto& p) { p.timeoutSeconds = 0; }, false},
        {"timeout negative", [](auto& p) { p.timeoutSeconds = -5; }, false},
        {"parallel 128", [](auto& p) { p.maxParallelTasks = 128; }, true},
        {"parallel 129", [](auto& p) { p.maxParallelTasks = 129; }, false},
        {"parallel 0", [](auto& p) { p.maxParallelTasks = 0; }, false},
        {"revision 0", [](auto& p) { p.revision = 0; }, false},
        {"64 references", [&](auto& p) { p.portableSDKRefs.assign(64, good); }, true},
        {"65 references", [&](auto& p) { p.portableSDKRefs.assign(65, good); }, false},
        {"reference revision 0",
         [&](auto& p) {
             p.portableMCPRefs = {{"skill.aaa", 0, std::string(64, 'a')}};
         },
         false},
        {"reference upper-case digest",
         [&](auto& p) {
             // The length is right, so the letter case alone causes the refusal.
             p.portableToolRefs = {{"skill.aaa", 1, std::string(64, 'A')}};
         },
         false},
        {"empty authority", [](auto& p) { p.authorityRequirements = {""}; }, false},
        {"no authority", [](auto& p) { p.authorityRequirements.clear(); }, true},
        {"bad capability", [](auto& p) { p.capabilityID = "Agent"; }, false},
        {"bad uop", [](auto& p) { p.uopRootCorrelationID = "u"; }, false},
        {"process started", [](auto& p) { p.processStarted = true; }, false},
        {"adapter created", [](auto& p) { p.providerAdapterCreated = true; }, false},
        {"digest empty", [](auto& p) { p.definitionDigest.clear(); }, false},
        {"digest wrong but well formed", [](auto& p) { p.definitionDigest = std::string(64, '0'); }, true},
    };
    for (const auto& [label, change, expected] : rows) {
        SCOPED_TRACE(label);
        // The first row leaves this copy unchanged and expects true, so a refusal in a later row
        // comes from that row's change.
        auto p = definitionAlpha();
        change(p);
        EXPECT_EQ(DefinitionRules::validPortableDefinition(p), expected);
    }
}

// A document read from JSON wants every key (definition_state included) and ignores others.
TEST(AgentDefinitionJSON, DocumentKeys) {
    const auto document =
        NativeAgentDefinitionDocument::fromPortable(definitionAlpha(), definitionAlpha().definitionDigest);
    nlohmann::json json = document;
    json["unknown"] = 1;
    EXPECT_EQ(json.get<NativeAgentDefinitionDocument>(), document);
    // The unknown key is still present, but the read above has just shown it to be harmless, so
    // the throw comes from the missing state.
    json.erase("definition_state");
    EXPECT_THROW((void)json.get<NativeAgentDefinitionDocument>(), Error<JSONDecodingError>);
    // Starts again from the full document, since `json` now lacks a key and would throw whatever
    // the type of its revision.
    nlohmann::json wrongType = document;
    // Text that looks like a number is not converted: "1" is refused where 1 is read.
    wrongType["revision"] = "1";
    EXPECT_THROW((void)wrongType.get<NativeAgentDefinitionDocument>(), Error<JSONDecodingError>);

    const auto snapshot = completeRegistry();
    // The parentheses matter: with braces, nlohmann::json may wrap the value in a one-element
    // array, and the read back would fail.
    EXPECT_EQ(nlohmann::json(snapshot).get<NativeAgentDefinitionRegistrySnapshot>(), snapshot);
    EXPECT_EQ(nlohmann::json(definitionAlpha()).get<NativeAgentPortableDefinition>(), definitionAlpha());
    // The fixture is called once for each side, so it must build an equal value every time.
    EXPECT_EQ(nlohmann::json(completeMatrix()).get<NativeAgentSourceCompatibilityMatrix>(), completeMatrix());
}

} // namespace
} // namespace tavrix
