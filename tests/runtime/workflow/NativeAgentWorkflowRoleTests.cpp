// Workflow role records: the input-binding check against a role's dependencies and the
// stored JSON form of roles, skills and bindings.
#include "runtime/foundation/Error.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/workflow/NativeAgentWorkflowRole.hpp"

#include <gtest/gtest.h>

namespace tavrix::NativeAgentWorkflowRoleTests {
namespace {

using Binding = NativeAgentWorkflowInputBinding;
using Bindings = std::optional<std::vector<Binding>>;
using Deps = std::vector<std::string>;

// The defaults form a valid binding, so a row spells out only the part it tests. The parameters
// run source, target, field, state, while the record is filled as source, field, target, state;
// keep the two orders apart when editing.
Binding binding(std::string source, std::string target, std::string field = "summary", std::string state = "reported") {
    return {std::move(source), std::move(field), std::move(target), std::move(state)};
}

// Bindings must cover exactly the dependencies with distinct, well-formed fields.
TEST(WorkflowRole, BindingCheck) {
    // The bindings are optional because an absent list and an empty one are judged differently:
    // with a dependency "a", absent passes, while empty fails since it leaves "a" uncovered.
    struct Row {
        const char* label;
        Bindings bindings;
        Deps dependencies;
        bool valid;
    };
    // The targets t0 to t128 are all distinct and all draw on "a", so the count is the only thing
    // wrong with this list.
    std::vector<Binding> tooMany;
    for (int i = 0; i < 129; ++i)
        tooMany.push_back(binding("a", "t" + std::to_string(i)));
    // The first 128 entries, t0 to t127, pass. This also shows that one dependency may feed many
    // targets.
    std::vector<Binding> most(tooMany.begin(), tooMany.begin() + 128);
    // Field lengths count the first letter: "f" plus 63 letters makes 64 and passes, "f" plus 64
    // makes 65 and fails.
    const std::vector<Row> rows{
        {"absent with dependencies", std::nullopt, {"a"}, true},
        {"empty with dependencies", std::vector<Binding>{}, {"a"}, false},
        {"absent without dependencies", std::nullopt, {}, true},
        {"empty without dependencies", std::vector<Binding>{}, {}, true},
        {"covering", std::vector<Binding>{binding("a", "x"), binding("b", "y")}, {"a", "b"}, true},
        {"not a dependency", std::vector<Binding>{binding("a", "x"), binding("c", "y")}, {"a"}, false},
        {"uncovered dependency", std::vector<Binding>{binding("a", "x")}, {"a", "b"}, false},
        {"shared target", std::vector<Binding>{binding("a", "x"), binding("b", "x")}, {"a", "b"}, false},
        {"source field of 64", std::vector<Binding>{binding("a", "x", "f" + std::string(63, 'a'))}, {"a"}, true},
        {"source field of 65", std::vector<Binding>{binding("a", "x", "f" + std::string(64, 'a'))}, {"a"}, false},
        {"upper-case field", std::vector<Binding>{binding("a", "x", "Field")}, {"a"}, false},
        {"leading digit", std::vector<Binding>{binding("a", "x", "1field")}, {"a"}, false},
        {"line feed", std::vector<Binding>{binding("a", "x", "field\n")}, {"a"}, false},
        {"effect_verified", std::vector<Binding>{binding("a", "x", "f", "effect_verified")}, {"a"}, true},
        {"artifact_snapshot_verified",
         std::vector<Binding>{binding("a", "x", "f", "artifact_snapshot_verified")},
         {"a"},
         true},
        {"unknown state", std::vector<Binding>{binding("a", "x", "f", "verified")}, {"a"}, false},
        {"128 bindings", most, {"a"}, true},
        {"129 bindings", tooMany, {"a"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.valid) {
            EXPECT_NO_THROW(Binding::validate(row.bindings, row.dependencies));
        } else {
            // Caught by hand because the code matters too: every refusal must be invalidRole,
            // whichever rule was broken.
            try {
                Binding::validate(row.bindings, row.dependencies);
                ADD_FAILURE() << "passed";
            } catch (const Error<NativeAgentWorkflowError>& error) {
                EXPECT_EQ(error.code(), NativeAgentWorkflowError::invalidRole);
            }
        }
    }
}

// Sets all six required keys and none of the optional members. The skill digest is only 64 'a'
// digits, not the digest of "Be brief."; reading a stored role does not compare the two, so it
// still round-trips.
NativeAgentWorkflowRole role() {
    NativeAgentWorkflowRole r;
    r.id = "builder";
    r.prompt = "Build it";
    r.provider = NativeTaskExecutionProvider::claude;
    r.dependencies = {"planner"};
    r.skills = {{"style", "Be brief.", std::string(64, 'a'), std::nullopt}};
    r.stopOnFailure = false;
    return r;
}

// The stored form round-trips with and without the optional members; the six required keys
// have no defaults.
TEST(WorkflowRole, StoredForm) {
    auto plain = role();
    const auto json = plain.toJSON();
    // Unset members are left out of the JSON altogether, not written as null.
    EXPECT_FALSE(json.contains("acceptance") || json.contains("riskPolicy") || json.contains("inputBindings"));
    EXPECT_EQ(NativeAgentWorkflowRole::fromJSON(json), plain);

    auto full = role();
    full.acceptance = std::vector<NativeAgentAcceptanceCriterion>{
        {"c1", "report", NativeCanonicalJSON::number(3), "exact_json", "stdout", "alice", "1"}};
    NativeAgentRiskPolicy policy;
    policy.effects = {NativeAgentRiskEffect::read};
    policy.recoveryOwner = "operator";
    full.riskPolicy = policy;
    // "planner" is the role's only dependency, so this one binding covers the dependencies
    // exactly.
    full.inputBindings = std::vector<Binding>{binding("planner", "plan")};
    EXPECT_EQ(NativeAgentWorkflowRole::fromJSON(full.toJSON()), full);

    for (const char* key : {"id", "prompt", "provider", "dependencies", "skills", "stopOnFailure"}) {
        SCOPED_TRACE(key);
        // Copied from the plain form for each key, so exactly one key is missing at a time.
        auto missing = json;
        missing.erase(key);
        EXPECT_THROW((void)NativeAgentWorkflowRole::fromJSON(missing), Error<JSONDecodingError>);
    }
    auto badProvider = json;
    // The value is still a string, so the failure lies in turning it into a known provider. It is
    // reported as a decoding error, not as invalidRole.
    badProvider["provider"] = "cursor";
    EXPECT_THROW((void)NativeAgentWorkflowRole::fromJSON(badProvider), Error<JSONDecodingError>);
    // Required keys hold inside nested records too: a skill without its digest makes the whole
    // role unreadable.
    auto skillWithoutDigest = json;
    skillWithoutDigest["skills"][0].erase("sha256");
    EXPECT_THROW((void)NativeAgentWorkflowRole::fromJSON(skillWithoutDigest), Error<JSONDecodingError>);
}

} // namespace
} // namespace tavrix::NativeAgentWorkflowRoleTests
