// The task plan port: validation codes, ordering, lineage and the fixed point of v2 plans.
#include "runtime/bridge/NativeTaskPlanPortRuntime.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::NativeTaskPlanPortRuntimeTests {
namespace {

using nlohmann::json;
namespace Port = NativeTaskPlanPortRuntime;

// Builds a step with the four keys a step may have. The refusal rows change one key of such a step
// at a time, so a refusal can be traced to that key. step("b", {"a"}) makes b wait for a.
json step(const std::string& id, std::vector<std::string> depends = {}) {
    return {{"step_id", id}, {"goal", "do " + id}, {"depends_on", depends}, {"verification", "observe"}};
}

// The source field and the required state are fixed, so bindings differ only in their two steps
// and the target field. binding("a", "b", "x") feeds a's "out" into b's "x", and is accepted only
// if b declares a in depends_on.
json binding(const std::string& source, const std::string& target, const std::string& field) {
    return {{"source_step", source},
            {"source_field", "out"},
            {"target_step", target},
            {"target_field", field},
            {"required_state", "reported"}};
}

// Turns the result into text so that accepted and refused rows share one table. Only the port's
// own error is caught; any other exception fails the test. Leaving lineage out is not the same as
// passing an empty list: the first asks for a v1 plan, the second for a v2 plan whose dependencies
// must be covered.
std::string refusal(const std::vector<json>& steps, const std::optional<std::vector<json>>& lineage = std::nullopt) {
    try {
        (void)Port::createPlan(steps, lineage);
    } catch (const Error<NativeTaskPlanPortError>& error) {
        return Port::code(error);
    }
    return "accepted";
}

// Steps come back sorted, ordered in waves and with the steps that may run first; v1 has no lineage.
TEST(NativeTaskPlanPortRuntime, OrdersStepsInWaves) {
    const auto plan = Port::createPlan({step("c"), step("b", {"a"}), step("a")});
    EXPECT_EQ(plan.at("schema"), "tavrix.task_plan_port.v1");
    std::vector<std::string> ids;
    for (const auto& entry : plan.at("steps"))
        ids.push_back(entry.at("step_id"));
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
    // Waves come before ids: a and c wait for nothing and form the first wave, so c precedes b,
    // which must wait for a. Taking the smallest ready id each time would give a, b, c instead.
    EXPECT_EQ(plan.at("topological_order"), json({"a", "c", "b"}));
    EXPECT_EQ(plan.at("runnable_candidates"), json({"a", "c"}));
    EXPECT_FALSE(plan.contains("input_lineage"));
    EXPECT_FALSE(plan.contains("input_lineage_evidence_verified"));
    EXPECT_EQ(plan.at("authority"), "none");
    // at() throws on a missing key, so each flag must be present and false, not merely absent.
    for (const char* flag :
         {"execution_started", "files_written", "network_called", "host_or_provider_effect_verified"}) {
        EXPECT_EQ(plan.at(flag), false) << flag;
    }
    // A SHA-256 digest is 32 bytes, which makes 64 hexadecimal digits.
    EXPECT_EQ(plan.at("plan_sha256").get<std::string>().size(), 64U);

    // Shuffled input, shuffled dependencies: the same document.
    const auto shuffled = Port::createPlan({step("a"), step("c"), step("b", {"a"})});
    // The compared text includes plan_sha256, so the digest may not depend on the order in which
    // the steps were given.
    EXPECT_EQ(PlatformJSON::compactSorted(shuffled), PlatformJSON::compactSorted(plan));
}

// Each refusal carries its own code.
TEST(NativeTaskPlanPortRuntime, RefusalCodes) {
    auto withFifth = step("a");
    withFifth["extra"] = 1;
    auto emptyGoal = step("a");
    emptyGoal["goal"] = "";
    auto longGoal = step("a");
    longGoal["goal"] = std::string(1024, 'x');
    auto hangul = step("a");
    std::string syllables;
    // Each syllable takes three bytes in UTF-8, so 342 of them make 1026 bytes. That is far fewer
    // than 1024 characters, so the refusal shows that the goal's limit counts bytes.
    for (int i = 0; i < 342; ++i)
        syllables += "\xEA\xB0\x80";
    hangul["goal"] = syllables;
    auto numberDependency = step("b");
    // step() takes only strings as dependencies, so the number has to be put in afterwards.
    numberDependency["depends_on"] = json::array({1});
    // Limits are tried from both sides: "a" plus 63 letters is a 64-character id and passes, one
    // more letter is refused. The line feed row guards against a pattern whose end anchor also
    // matches before a final newline.
    const struct {
        const char* label;
        std::vector<json> steps;
        std::optional<std::vector<json>> lineage;
        std::string code;
    } cases[] = {
        {"no steps", {}, std::nullopt, "invalid_steps"},
        {"64-character id", {step("a" + std::string(63, 'b'))}, std::nullopt, "accepted"},
        {"65-character id", {step("a" + std::string(64, 'b'))}, std::nullopt, "invalid_step"},
        {"line feed", {step("a\n")}, std::nullopt, "invalid_step"},
        {"upper case", {step("A")}, std::nullopt, "invalid_step"},
        {"digit first", {step("1a")}, std::nullopt, "invalid_step"},
        {"fifth key", {withFifth}, std::nullopt, "invalid_step"},
        {"empty goal", {emptyGoal}, std::nullopt, "invalid_step"},
        {"1024-byte goal", {longGoal}, std::nullopt, "accepted"},
        {"1026-byte goal", {hangul}, std::nullopt, "invalid_step"},
        {"self dependency", {step("a", {"a"})}, std::nullopt, "invalid_step"},
        {"repeated dependency", {step("a"), step("b", {"a", "a"})}, std::nullopt, "invalid_step"},
        {"number dependency", {step("a"), numberDependency}, std::nullopt, "invalid_step"},
        {"duplicate id", {step("a"), step("a")}, std::nullopt, "duplicate_step_id"},
        {"missing dependency", {step("a", {"z"})}, std::nullopt, "missing_dependency"},
        {"cycle", {step("a", {"b"}), step("b", {"a"})}, std::nullopt, "cyclic_dependencies"},
        {"empty lineage over a dependency",
         {step("a"), step("b", {"a"})},
         std::vector<json>{},
         "input_dependency_coverage_mismatch"},
        {"same slot twice",
         {step("a"), step("c"), step("b", {"a", "c"})},
         std::vector<json>{binding("a", "b", "x"), binding("c", "b", "x")},
         "conflicting_input_source"},
        {"same edge two fields",
         {step("a"), step("b", {"a"})},
         std::vector<json>{binding("a", "b", "x"), binding("a", "b", "y")},
         "accepted"},
        {"undeclared edge",
         {step("a"), step("b")},
         std::vector<json>{binding("a", "b", "x")},
         "undeclared_input_dependency"},
        {"unknown state",
         {step("a"), step("b", {"a"})},
         std::vector<json>{[] {
             // The edge from a to b is declared and covered here, so the state is the only thing
             // wrong with the entry.
             auto entry = binding("a", "b", "x");
             entry["required_state"] = "done";
             return entry;
         }()},
         "invalid_input_binding"},
        {"4097 entries", {step("a")}, std::vector<json>(4097, json::object()), "invalid_input_lineage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(refusal(c.steps, c.lineage), c.code);
    }
    // All 129 steps share one id, yet the code is not duplicate_step_id: the count is judged
    // before the ids are compared. The row of 4097 empty objects shows the same for lineage, whose
    // size is refused before any entry is called an invalid binding.
    EXPECT_EQ(refusal(std::vector<json>(129, step("a"))), "invalid_steps");
}

// A v2 plan's own steps and lineage rebuild it byte for byte; an empty lineage without dependencies is v2.
TEST(NativeTaskPlanPortRuntime, VersionTwoIsAFixedPoint) {
    // Steps and bindings are given out of order, and the bindings cover all three edges: a to b, a
    // to c and b to c. An edge left out would be refused as a coverage mismatch.
    const std::vector<json> steps{step("c", {"a", "b"}), step("b", {"a"}), step("a")};
    const std::vector<json> lineage{binding("b", "c", "y"), binding("a", "c", "x"), binding("a", "b", "z")};
    const auto plan = Port::createPlan(steps, lineage);
    EXPECT_EQ(plan.at("schema"), "tavrix.task_plan_port.v2");
    EXPECT_EQ(plan.at("input_lineage_evidence_verified"), false);
    // The binding into b was given last and comes out first. Of the two into c, field x then comes
    // before y, although y was given first.
    EXPECT_EQ(plan.at("input_lineage").at(0).at("target_step"), "b");
    EXPECT_EQ(plan.at("input_lineage").at(1).at("target_field"), "x");
    // Feeding the output back works only if the plan adds no key of its own to a step, since a
    // fifth key is refused.
    const auto again =
        Port::createPlan(plan.at("steps").get<std::vector<json>>(), plan.at("input_lineage").get<std::vector<json>>());
    EXPECT_EQ(PlatformJSON::compactSorted(again), PlatformJSON::compactSorted(plan));

    // The empty list is accepted because step a depends on nothing. The key then holds an empty
    // array, where a v1 plan has no such key.
    const auto empty = Port::createPlan({step("a")}, std::vector<json>{});
    EXPECT_EQ(empty.at("schema"), "tavrix.task_plan_port.v2");
    EXPECT_EQ(empty.at("input_lineage"), json::array());
}

} // namespace
} // namespace tavrix::NativeTaskPlanPortRuntimeTests
