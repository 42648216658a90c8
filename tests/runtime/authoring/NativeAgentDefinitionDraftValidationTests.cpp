// Validation of a draft's current revision: the registry digest, the code list in its order and
// with its repeats, reachability over any registry, and what reading the draft may fail with.
#include "AuthoringFixtures.hpp"
#include "fakes/FakeClock.hpp"
#include "runtime/authoring/NativeAgentDefinitionDraftRuntime.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using namespace test::authoring;
using ValidationRuntime = NativeAgentDefinitionDraftRuntime;
using ValidationFailure = NativeAgentDefinitionDraftRuntimeError;
using Codes = std::vector<std::string>;

// The ceiling the fixtures' complete definition needs: with this one it gives no codes, with an
// empty one it gives authority_ceiling_exceeded:authority.local.read.
const std::vector<std::string> readCeiling{"authority.local.read"};

// Wraps an input as a first revision without going through a store. The digest is filler, so the
// code lists tested here cannot depend on it matching the body.
NativeAgentDefinitionDraftRevision revisionOf(NativeAgentDefinitionDraftInput input) {
    return NativeAgentDefinitionDraftRevision{std::move(input), 1, std::nullopt, std::string(64, 'f')};
}

// The defaults together give no codes for completeDraft(), so a test replaces just the argument it
// is about and each code it sees comes from that change. A registry passed here needs a matching
// digest, or registry_digest_mismatch joins the list.
Codes codesOf(const NativeAgentDefinitionDraftInput& input,
              const NativeAgentDefinitionRegistrySnapshot& registry = completeRegistry(),
              const std::vector<std::string>& ceiling = readCeiling,
              const NativeAgentSourceCompatibilityMatrix& matrix = completeMatrix()) {
    return ValidationRuntime::validationErrors(revisionOf(input), registry, ceiling, matrix);
}

// Revision 1 and a digest of 64 'a' are what a reference must repeat to match this entry; a
// difference in either counts as drift. The family matters for peers: a registered entry of family
// skill is still reported as a missing peer.
NativeAgentDefinitionRegistryEntry entry(std::string id, std::vector<std::string> dependencies = {},
                                         std::string family = "skill") {
    return {std::move(id), std::move(family), 1, std::string(64, 'a'), std::move(dependencies), {}, {}};
}

NativeAgentDefinitionRegistrySnapshot snapshotOf(std::vector<NativeAgentDefinitionRegistryEntry> entries) {
    NativeAgentDefinitionRegistrySnapshot snapshot{std::move(entries), ""};
    // Hashes the snapshot's own list because the parameter has been moved from by now. Any later
    // change to the entries needs the digest computed again.
    snapshot.registryDigest = ValidationRuntime::canonicalRegistryDigest(snapshot.entries);
    return snapshot;
}

// Fixed values, order independence for distinct ids, and a stable sort for equal ones.
TEST(DraftValidationRegistry, Digest) {
    // An empty registry has a digest too. The literals pin the hashed bytes themselves, so a
    // change in key names or formatting fails here even if the writer and the runtime change
    // together.
    EXPECT_EQ(ValidationRuntime::canonicalRegistryDigest({}),
              "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
    EXPECT_EQ(ValidationRuntime::canonicalRegistryDigest({entry("skill.alpha")}),
              "ec3aab6e3c1cd8973e6d2341b7d13906f35868c58a2c2f5418957e2572d49fd3");
    const auto a = entry("skill.aaa");
    const auto b = entry("skill.bbb");
    EXPECT_EQ(ValidationRuntime::canonicalRegistryDigest({a, b}), ValidationRuntime::canonicalRegistryDigest({b, a}));
    // Same id, other revision: the sort looks at the id alone and keeps equal ids in the order
    // given. {a, a2} and {a2, a} are therefore hashed as different lists, and a registry that
    // repeats an id has a digest that depends on its order.
    auto a2 = a;
    a2.revision = 2;
    EXPECT_NE(ValidationRuntime::canonicalRegistryDigest({a, a2}), ValidationRuntime::canonicalRegistryDigest({a2, a}));
    // The digest is the platform writer's over the entries as a list, escapes included.
    auto odd = entry("skill.odd/\"quote\"\n\x01", {"dep/one"});
    odd.platforms = {"mac\\os", "\xC3\xA9"};
    odd.authorityHandles = {"h"};
    // A negative revision is hashed like any other number; computing a digest does not check the
    // entry.
    odd.revision = -3;
    // Given as b, odd, a and expected as a, b, odd, so this also shows that the entries are sorted
    // by id before they are written.
    EXPECT_EQ(ValidationRuntime::canonicalRegistryDigest({b, odd, a}),
              PlatformJSON::compactSortedSHA256(
                  nlohmann::json::array({nlohmann::json(a), nlohmann::json(b), nlohmann::json(odd)})));
    // Canonically equal ids sort as one: "é" composed and decomposed.
    EXPECT_EQ(ValidationRuntime::canonicalRegistryDigest({entry("z"), entry("e\xCC\x81")}),
              ValidationRuntime::canonicalRegistryDigest({entry("e\xCC\x81"), entry("z")}));
}

// The validation digest's hashed text.
TEST(DraftValidationRegistry, ValidationDigest) {
    // A literal can be pinned because the digest depends on these three arguments alone, with no
    // clock or store involved.
    EXPECT_EQ(ValidationRuntime::validationDigest("agent.draft", 1, {}),
              "a5b655ef2afb5bca920691708df4cb343013623907cc3dc96c6ca3e01f2f458d");
}

// Each situation gives exactly its codes, sorted.
TEST(DraftValidationCodes, Table) {
    using In = NativeAgentDefinitionDraftInput;
    using Change = std::function<void(In&)>;
    // For rows that alter the definition. It captures the change by value because the returned
    // function outlives this call, and it needs a draft that has a definition.
    const auto withDefinition = [](std::function<void(NativeAgentPortableDefinition&)> change) {
        return Change([change](In& in) {
            change(*in.portableDefinition);
            // Computed after the change, or every such row would also report
            // portable_definition_digest_mismatch. The old digest still in the field does not
            // affect the new one. The "digest mismatch" row leaves this helper out for that
            // reason.
            in.portableDefinition->definitionDigest =
                ValidationRuntime::canonicalDefinitionDigest(*in.portableDefinition);
        });
    };
    // The expected codes are compared as a list, so they must be written in sorted order, not in
    // the order of the fields or checks.
    struct Row {
        const char* label;
        Change change;
        Codes expected;
    };
    // The first row is the baseline: the unchanged draft gives no codes, so whatever another row
    // lists is owed to its own change.
    const std::vector<Row> rows{
        {"complete", [](In&) {}, {}},
        {"targets reversed",
         [](In& in) {
             in.platformTargets = {"windows", "macos"};
         },
         {}},
        {"one target", [](In& in) { in.platformTargets = {"macos"}; }, {"platform_targets_partial_or_invalid"}},
        {"linux",
         [](In& in) {
             // Two separate checks fail: the matrix has no row for linux, and macos with linux is
             // not the required pair of targets.
             in.platformTargets = {"macos", "linux"};
         },
         {"platform_linux_source_proxy_missing", "platform_targets_partial_or_invalid"}},
        {"macos twice with definition",
         [](In& in) {
             // Two entries are not enough, they must be the two different platforms. The matrix
             // does know macos, so no source proxy code joins in.
             in.platformTargets = {"macos", "macos"};
         },
         {"platform_targets_partial_or_invalid"}},
        {"empty texts",
         [](In& in) {
             in.displayName = in.ownerHandle = in.goal = in.successCriteria = in.constraints = in.stopRule = "";
         },
         {"missing_constraints", "missing_display_name", "missing_goal", "missing_owner_handle", "missing_stop_rule",
          "missing_success_criteria"}},
        {"two empty input names",
         [](In& in) {
             // Both ports are invalid but the code appears once. Two empty names also count as
             // duplicates of each other.
             in.inputs = {{"", "type.a", false}, {"", "type.b", false}};
         },
         {"duplicate_input_name", "invalid_input_port"}},
        {"no ports",
         [](In& in) {
             in.inputs.clear();
             in.outputs.clear();
         },
         {"missing_inputs", "missing_outputs"}},
        {"collaboration",
         [](In& in) {
             in.collaboration.handoffActionHandle.clear();
             in.collaboration.evidenceCloseoutHandles.clear();
             in.permissionManifestDigest = "x";
         },
         {"invalid_permission_manifest_digest", "missing_evidence_closeout_handles", "missing_handoff_action_handle"}},
        {"duplicates",
         [](In& in) {
             // These repeat values completeDraft() already holds, so the row relies on the fixture
             // naming agent.peer and evidence.notes.
             in.outputs.push_back(in.outputs[0]);
             in.collaboration.peerAgentRefs.push_back("agent.peer");
             in.collaboration.evidenceCloseoutHandles.push_back("evidence.notes");
         },
         {"duplicate_evidence_closeout_handle", "duplicate_output_name", "duplicate_peer_agent_ref"}},
        {"peer of family skill",
         [](In& in) { in.collaboration.peerAgentRefs = {"skill.alpha"}; },
         {"missing_peer_agent_reference:skill.alpha"}},
        {"drifted twice over",
         withDefinition([](auto& p) {
             // Revision and digest both differ from the registered entry, yet one reference gives
             // one drift code.
             p.portableSkillRefs = {{"skill.alpha", 2, std::string(64, 'b')}};
         }),
         {"drifted_reference:skill.alpha"}},
        {"missing reference",
         withDefinition([](auto& p) {
             // An id the registry lacks is reported as missing and not also as drifted, since
             // there is no entry to compare with.
             p.portableToolRefs = {{"tool.none", 1, std::string(64, 'a')}};
         }),
         {"missing_reference:tool.none"}},
        {"duplicate reference across lists",
         withDefinition([](auto& p) { p.portableSDKRefs = p.portableSkillRefs; }),
         {"duplicate_portable_reference"}},
        {"reference to itself, peer reaching it",
         withDefinition([](auto& p) { p.capabilityID = "skill.alpha"; }),
         {"cyclic_peer_agent_reference:agent.peer", "cyclic_reference:skill.alpha"}},
        {"requirement twice",
         withDefinition([](auto& p) {
             p.authorityRequirements = {"authority.local.read", "authority.local.read"};
         }),
         {"duplicate_authority_requirement"}},
        {"digest mismatch",
         [](In& in) { in.portableDefinition->definitionDigest = std::string(64, '0'); },
         {"portable_definition_digest_mismatch"}},
        {"invalid definition", withDefinition([](auto& p) { p.timeoutSeconds = 0; }), {"invalid_portable_definition"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // A fresh draft for each row, so no change carries over into the next.
        auto input = completeDraft();
        row.change(input);
        EXPECT_EQ(codesOf(input), row.expected);
    }
}

// The ceiling, the matrix and the registry digest.
TEST(DraftValidationCodes, CeilingMatrixAndDigest) {
    auto input = completeDraft();
    input.portableDefinition->authorityRequirements = {"authority.local.read", "authority.local.read"};
    input.portableDefinition->definitionDigest =
        ValidationRuntime::canonicalDefinitionDigest(*input.portableDefinition);
    // Both copies of the requirement lie outside the empty ceiling, but the ceiling code comes
    // once; the repeat itself is reported by the other code.
    EXPECT_EQ(codesOf(input, completeRegistry(), {}),
              (Codes{"authority_ceiling_exceeded:authority.local.read", "duplicate_authority_requirement"}));

    // The first macos row has its second flag set and is rejected as an actual OS claim; the later
    // macos row without it does not clear that. Windows has its first flag unset and is reported
    // as blocked.
    const NativeAgentSourceCompatibilityMatrix matrix{
        {{"macos", true, true}, {"windows", false, false}, {"macos", true, false}}};
    EXPECT_EQ(codesOf(completeDraft(), completeRegistry(), readCeiling, matrix),
              (Codes{"platform_macos_actual_os_claim_rejected", "platform_windows_source_proxy_blocked"}));

    // Only the stored digest is wrong. The entries still match the draft's references, so no
    // missing or drifted code follows from it.
    auto registry = completeRegistry();
    registry.registryDigest = std::string(64, '0');
    EXPECT_EQ(codesOf(completeDraft(), registry), Codes{"registry_digest_mismatch"});
}

// Without a definition: one code in its place, repeats kept, and no reference, peer or ceiling code.
TEST(DraftValidationCodes, WithoutDefinition) {
    auto input = completeDraft();
    input.portableDefinition.reset();
    input.collaboration.peerAgentRefs = {"agent.none"};
    input.platformTargets = {"macos", "macos"};
    // The matrix is empty, so each of the two macos targets adds its own missing code. The unknown
    // peer and the empty ceiling add nothing.
    EXPECT_EQ(codesOf(input, completeRegistry(), {}, NativeAgentSourceCompatibilityMatrix{}),
              (Codes{"missing_portable_definition", "platform_macos_source_proxy_missing",
                     "platform_macos_source_proxy_missing", "platform_targets_partial_or_invalid"}));
    // The same targets and matrix with a definition present: the repeated code is now listed once.
    // Repeats survive only on the path without a definition, so the number of codes is not a count
    // of faults.
    auto withDefinition = completeDraft();
    withDefinition.platformTargets = {"macos", "macos"};
    EXPECT_EQ(codesOf(withDefinition, completeRegistry(), readCeiling, NativeAgentSourceCompatibilityMatrix{}),
              (Codes{"platform_macos_source_proxy_missing", "platform_targets_partial_or_invalid"}));
}

// Reachability: through other entries, a cycle beside the definition, dead ends, a long chain.
TEST(DraftValidationReach, AnyRegistryEnds) {
    // skill.a and skill.b depend on each other; skill.c leads first to an id that has no entry,
    // then into that cycle.
    const std::vector<NativeAgentDefinitionRegistryEntry> cycle{
        entry("skill.a", {"skill.b"}), entry("skill.b", {"skill.a"}), entry("skill.c", {"skill.missing", "skill.a"})};
    // The walk goes a, b, then a again, and must notice the visited id to end at all.
    EXPECT_FALSE(ValidationRuntime::reaches("skill.a", "agent.alpha", cycle));
    // The dead end at skill.missing does not stop the search; the second dependency leads through
    // skill.a to skill.b.
    EXPECT_TRUE(ValidationRuntime::reaches("skill.c", "skill.b", cycle));
    EXPECT_TRUE(ValidationRuntime::reaches("skill.a", "skill.a", cycle));
    // A start without an entry reaches nothing and is not an error.
    EXPECT_FALSE(ValidationRuntime::reaches("skill.missing", "skill.a", cycle));

    auto input = completeDraft();
    input.portableDefinition->portableSkillRefs = {{"skill.a", 1, std::string(64, 'a')}};
    input.portableDefinition->definitionDigest =
        ValidationRuntime::canonicalDefinitionDigest(*input.portableDefinition);
    auto registry = completeRegistry();
    registry.entries.insert(registry.entries.end(), cycle.begin(), cycle.end());
    registry.registryDigest = ValidationRuntime::canonicalRegistryDigest(registry.entries);
    // A cycle among registry entries is no fault of the draft as long as it does not lead back to
    // the definition.
    EXPECT_EQ(codesOf(input, registry), Codes{});

    // A drifted reference whose entry reaches the definition through another entry: both codes.
    registry.entries.push_back(entry("skill.d", {"agent.alpha"}));
    // Index 2 is skill.a, because the cycle was added after the two entries of completeRegistry();
    // another fixture entry would shift it. The path is now skill.a, skill.d, agent.alpha.
    registry.entries[2].dependencyIDs.push_back("skill.d");
    // The draft still refers to revision 1, which makes the reference drifted. Drift does not cut
    // the cycle check short, so both codes are expected.
    registry.entries[2].revision = 7;
    registry.registryDigest = ValidationRuntime::canonicalRegistryDigest(registry.entries);
    EXPECT_EQ(codesOf(input, registry), (Codes{"cyclic_reference:skill.a", "drifted_reference:skill.a"}));

    // 100,000 entries in one chain ending at the definition, and the same chain ending nowhere.
    constexpr int length = 100000;
    std::vector<NativeAgentDefinitionRegistryEntry> chain;
    chain.reserve(length);
    // Entry i depends on i + 1, so the last one, skill.n99999, names skill.n100000, which has no
    // entry.
    for (int i = 0; i < length; ++i)
        chain.push_back(entry("skill.n" + std::to_string(i), {"skill.n" + std::to_string(i + 1)}));
    // The length is the point: a call nested per entry could exhaust the stack, and scanning the
    // list for each step would take about 5 billion id comparisons.
    EXPECT_FALSE(ValidationRuntime::reaches("skill.n0", "agent.alpha", chain));
    chain.back().dependencyIDs = {"agent.alpha"};
    EXPECT_TRUE(ValidationRuntime::reaches("skill.n0", "agent.alpha", chain));
    input.portableDefinition->portableSkillRefs = {{"skill.n0", 1, std::string(64, 'a')}};
    input.portableDefinition->definitionDigest =
        ValidationRuntime::canonicalDefinitionDigest(*input.portableDefinition);
    // The draft still names its peer, so the peer's entry has to be in this registry too, or a
    // missing peer code would join the cycle code.
    chain.push_back(completeRegistry().entries[1]);
    EXPECT_EQ(codesOf(input, snapshotOf(chain)), Codes{"cyclic_reference:skill.n0"});
}

class DraftValidationStore : public test::SandboxTest {
  protected:
    // Fixed time, so the created_at values stored by these tests do not depend on when they run.
    test::FakeClock clock{januaryNoon()};
};

// Through the store: the current revision is validated; an unknown id fails and writes nothing.
TEST_F(DraftValidationStore, CurrentRevision) {
    const ValidationRuntime runtime(sandbox.work() / "data", clock);
    EXPECT_THROW_CASE((void)runtime.validateDraft("agent.draft", completeRegistry(), readCeiling, completeMatrix()),
                      ValidationFailure::draftNotFound);
    // The failed lookup must not leave an empty drafts file behind.
    EXPECT_FALSE(fs::exists(sandbox.work() / "data" / ValidationRuntime::draftsFileName));
    (void)runtime.createDraft(emptyDraft());
    (void)runtime.replaceDraft("agent.draft", 1, completeDraft());
    const auto before = test::readFile(sandbox.work() / "data" / ValidationRuntime::draftsFileName);
    const auto result = runtime.validateDraft("agent.draft", completeRegistry(), readCeiling, completeMatrix());
    // Revision 1 was the empty draft, which would have codes; a valid result for revision 2 shows
    // that the latest revision was the one checked.
    EXPECT_EQ(result, (NativeAgentDefinitionValidation{"agent.draft", 2, true, {}}));
    // The same stored revision turns invalid under an empty ceiling: the outcome follows the
    // arguments of this call, not the earlier valid result, and faults come back as codes, not as
    // an exception.
    EXPECT_EQ(runtime.currentValidation("agent.draft", completeRegistry(), {}, completeMatrix()),
              (NativeAgentDefinitionValidation{
                  "agent.draft", 2, false, {"authority_ceiling_exceeded:authority.local.read"}}));
    // Neither validation wrote to the store, whether its result was valid or not.
    EXPECT_EQ(test::readFile(sandbox.work() / "data" / ValidationRuntime::draftsFileName), before);
    const nlohmann::json json = result;
    EXPECT_EQ(json.get<NativeAgentDefinitionValidation>(), result);
}

} // namespace
} // namespace tavrix
