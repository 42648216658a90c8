// The workflow plan reader: byte and nesting bounds before parsing, unknown keys and shapes,
// contract checks, defaults of the typed reading and the binding of a reviewed intake.
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/workflow/NativeAgentWorkflowPlan.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace tavrix::NativeAgentWorkflowPlanTests {
namespace {

using Plan = NativeAgentWorkflowPlan;
using WE = NativeAgentWorkflowError;
using J = nlohmann::json;

J criterion() {
    return {{"criterion_id", "c1"},        {"artifact_id", "report"}, {"expected", 3}, {"rule", "exact_json"},
            {"evidence_source", "stdout"}, {"author", "alice"},       {"version", "1"}};
}

J riskPolicy() {
    J conditions = J::object();
    for (const auto signal : NativeAgentRisk::allSignals) {
        conditions[std::string(NativeAgentRisk::text(signal))] = {{"action", "hold"}, {"expected_state", "held"}};
    }
    return {{"effects", {"write", "read"}},
            {"data_classification", "private"},
            {"stop_conditions", conditions},
            {"recovery_owner", "operator"},
            {"retry_policy", "never"}};
}

J plan() {
    return {{"schema", "tavrix.agent_workflow_plan.v1"},
            {"runID", "run-1"},
            {"goal", "Fix the login bug"},
            {"roles",
             {{{"id", "planner"},
               {"prompt", "Plan the fix"},
               {"provider", "codex"},
               {"skills", {{{"id", "style"}, {"instructions", "Be brief."}}}}},
              {{"id", "builder"},
               {"prompt", "Write the fix"},
               {"provider", "claude"},
               {"dependencies", {"planner"}},
               {"stopOnFailure", true},
               {"skills", {{{"id", "style"}, {"instructions", "Be brief."}, {"sha256", std::string(64, 'a')}}}},
               {"acceptance", {criterion()}},
               {"riskPolicy", riskPolicy()},
               {"inputBindings",
                {{{"source_step", "planner"},
                  {"source_field", "plan"},
                  {"target_field", "plan"},
                  {"required_state", "reported"}}}}}}}};
}

Plan decode(const std::string& text) { return Plan::decode(asBytes(text)); }
Plan decode(const J& json) { return decode(json.dump()); }

template <class E>
void expectFailure(const std::function<void()>& body, E expected) {
    try {
        body();
        ADD_FAILURE() << "no failure";
    } catch (const Error<E>& error) {
        EXPECT_EQ(error.code(), expected);
    }
}

// A full plan reads with its defaults: no dependencies, stop-on-failure false, a skill
// digest filled in from its instructions and a written digest kept as it stands.
TEST(WorkflowPlan, ReadsWithDefaults) {
    const auto p = decode(plan());
    EXPECT_EQ(p.runID, "run-1");
    ASSERT_EQ(p.roles.size(), 2U);
    EXPECT_TRUE(p.roles[0].dependencies.empty());
    EXPECT_FALSE(p.roles[0].stopOnFailure);
    EXPECT_EQ(p.roles[0].skills[0].sha256, sha256Hex(std::string_view("Be brief.")));
    EXPECT_EQ(p.roles[1].skills[0].sha256, std::string(64, 'a'));
    EXPECT_EQ(p.roles[1].provider, NativeTaskExecutionProvider::claude);
    ASSERT_TRUE(p.roles[1].riskPolicy);
    EXPECT_EQ(p.roles[1].acceptance->front().expected, NativeCanonicalJSON::number(3));
    EXPECT_FALSE(p.reviewedIntake);
}

// An expected value of JSON null is read as null, by the criterion's own reader and by the
// plan's, and the criterion keeps its key; a criterion without the key is still refused.
TEST(WorkflowPlan, NullExpectedValue) {
    auto nullCriterion = criterion();
    nullCriterion["expected"] = nullptr;
    EXPECT_EQ(NativeAgentAcceptanceCriterion::fromJSON(nullCriterion).expected, NativeCanonicalJSON::null());
    EXPECT_TRUE(NativeAgentAcceptanceCriterion::fromJSON(nullCriterion).toJSON().at("expected").is_null());
    auto missing = criterion();
    missing.erase("expected");
    expectFailure([&] { (void)NativeAgentAcceptanceCriterion::fromJSON(missing); }, JSONDecodingError::keyNotFound);

    auto document = plan();
    document["roles"][1]["acceptance"][0]["expected"] = nullptr;
    const auto p = decode(document);
    EXPECT_EQ(p.roles[1].acceptance->front().expected, NativeCanonicalJSON::null());
    // Spaces around the members leave the text to the same reading; the result is the same.
    EXPECT_EQ(decode(document.dump(1)), p);
}

// Size and nesting are judged on the raw bytes, before any parser runs.
TEST(WorkflowPlan, ByteAndNestingBounds) {
    auto json = plan();
    const auto base = json.dump().size();
    json["goal"] = std::string("Fix the login bug") + std::string(Plan::maximumBytes - base, 'x');
    const auto exact = json.dump();
    ASSERT_EQ(exact.size(), Plan::maximumBytes);
    EXPECT_NO_THROW(decode(exact));
    // One more byte is refused even though the text would not parse at all.
    expectFailure([&] { (void)decode(exact + "}"); }, WE::invalidRole);
    expectFailure([&] { (void)decode(std::string()); }, WE::invalidRole);
    expectFailure([&] { (void)decode(std::string("{\"goal\":\"\xff\"}")); }, WE::invalidRole);

    // The criterion's expected value sits at depth 5 (plan, roles, role, acceptance, criterion).
    const auto nested = [](int depth) {
        auto p = plan();
        J value = J::array();
        for (int i = 1; i < depth - 5; ++i)
            value = J::array({value});
        p["roles"][1]["acceptance"][0]["expected"] = value;
        return p.dump();
    };
    EXPECT_NO_THROW(decode(nested(32)));
    expectFailure([&] { (void)decode(nested(33)); }, WE::invalidRole);
    // Brackets in strings, also after an escaped quotation mark, are not counted.
    auto deep = plan();
    deep["roles"][0]["prompt"] = "\\\"" + std::string(40, '[');
    deep["roles"][1]["acceptance"][0]["expected"] = J::parse(nested(32))["roles"][1]["acceptance"][0]["expected"];
    EXPECT_NO_THROW(decode(deep));
    // A repeated key is the settings reader's refusal.
    EXPECT_THROW((void)decode(std::string(R"({"goal":"a","goal":"b"})")), Error<NativeJSONSettingError>);
}

// Shape failures: unknown keys, counts and exact key sets, in the cases each check names.
TEST(WorkflowPlan, ShapeRules) {
    struct Row {
        const char* label;
        std::function<void(J&)> edit;
        std::function<void(const std::function<void()>&)> expect;
    };
    const auto role = [](auto code) {
        return [code](const std::function<void()>& body) { expectFailure(body, code); };
    };
    const auto reading = [](const std::function<void()>& body) { EXPECT_THROW(body(), Error<JSONDecodingError>); };
    std::vector<Row> rows{
        {"top key owner", [](J& p) { p["owner"] = "me"; }, role(WE::invalidRole)},
        {"no roles", [](J& p) { p["roles"] = J::array(); }, role(WE::invalidRole)},
        {"roles not an array", [](J& p) { p["roles"] = J::object(); }, role(WE::invalidRole)},
        {"role key", [](J& p) { p["roles"][0]["owner"] = 1; }, role(WE::invalidRole)},
        {"no skills", [](J& p) { p["roles"][0]["skills"] = J::array(); }, role(WE::invalidRole)},
        {"skill key", [](J& p) { p["roles"][0]["skills"][0]["extra"] = 1; }, role(WE::invalidRole)},
        {"criterion key", [](J& p) { p["roles"][1]["acceptance"][0]["extra"] = 1; }, role(WE::invalidRole)},
        {"criterion missing key", [](J& p) { p["roles"][1]["acceptance"][0].erase("version"); }, role(WE::invalidRole)},
        {"empty acceptance", [](J& p) { p["roles"][1]["acceptance"] = J::array(); }, role(WE::invalidRole)},
        {"binding missing key", [](J& p) { p["roles"][1]["inputBindings"][0].erase("required_state"); },
         role(WE::invalidRole)},
        {"risk without acceptance", [](J& p) { p["roles"][1].erase("acceptance"); },
         role(NativeAgentRiskError::invalidPolicy)},
        {"risk unknown key", [](J& p) { p["roles"][1]["riskPolicy"]["extra"] = 1; }, role(WE::invalidRole)},
        {"risk missing key", [](J& p) { p["roles"][1]["riskPolicy"].erase("retry_policy"); },
         role(NativeAgentRiskError::invalidPolicy)},
        {"six stop conditions", [](J& p) { p["roles"][1]["riskPolicy"]["stop_conditions"].erase("timeout"); },
         role(NativeAgentRiskError::invalidPolicy)},
        {"stop condition third key",
         [](J& p) { p["roles"][1]["riskPolicy"]["stop_conditions"]["timeout"]["note"] = 1; }, role(WE::invalidRole)},
        {"stop condition missing key",
         [](J& p) { p["roles"][1]["riskPolicy"]["stop_conditions"]["timeout"].erase("action"); },
         role(NativeAgentRiskError::invalidPolicy)},
        {"invalid stop pairing",
         [](J& p) { p["roles"][1]["riskPolicy"]["stop_conditions"]["timeout"]["action"] = "ask"; },
         role(NativeAgentRiskError::invalidPolicy)},
        {"expected 1.5", [](J& p) { p["roles"][1]["acceptance"][0]["expected"] = 1.5; },
         [](const std::function<void()>& body) { expectFailure(body, NativeHandoffJSONInvalid::unsupportedNumber); }},
        {"invalid criteria", [](J& p) { p["roles"][1]["acceptance"][0]["rule"] = "regex"; },
         role(NativeAgentAcceptanceError::invalidCriteria)},
        {"binding to a non-dependency", [](J& p) { p["roles"][1]["inputBindings"][0]["source_step"] = "other"; },
         role(WE::invalidRole)},
        {"reviewed intake not an object", [](J& p) { p["reviewedIntake"] = 1; }, role(WE::invalidReviewedIntake)},
        {"schema", [](J& p) { p["schema"] = "tavrix.agent_workflow_plan.v2"; }, role(WE::invalidRole)},
        {"missing goal", [](J& p) { p.erase("goal"); }, reading},
        {"unknown provider", [](J& p) { p["roles"][0]["provider"] = "cursor"; }, reading},
        {"missing instructions", [](J& p) { p["roles"][0]["skills"][0].erase("instructions"); }, reading},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto p = plan();
        row.edit(p);
        row.expect([&] { (void)decode(p); });
    }
}

// The integer-only reading applies only to documents that carry digested values: the same
// fraction is the typed reader's refusal in a plan without them and the integer reader's in one with them.
TEST(WorkflowPlan, IntegerReadingOnlyWhereValuesAreDigested) {
    auto plain = plan();
    plain["roles"] = J::array({plan()["roles"][0]});
    plain["roles"][0]["stopOnFailure"] = 1.5;
    EXPECT_THROW((void)decode(plain), Error<JSONDecodingError>);
    auto digested = plan();
    digested["roles"][0]["stopOnFailure"] = 1.5;
    expectFailure([&] { (void)decode(digested); }, NativeHandoffJSONInvalid::unsupportedNumber);
}

// 128 roles read, 129 are refused; drafts admit no roles and roles without skills.
TEST(WorkflowPlan, RoleCountAndDrafts) {
    auto p = plan();
    const auto first = p["roles"][0];
    p["roles"] = J::array();
    for (int i = 0; i < 128; ++i)
        p["roles"].push_back(first);
    EXPECT_EQ(decode(p).roles.size(), 128U);
    p["roles"].push_back(first);
    expectFailure([&] { (void)decode(p); }, WE::invalidRole);

    auto draft = plan();
    draft["roles"] = J::array();
    EXPECT_TRUE(Plan::decode(asBytes(draft.dump()), true, false).roles.empty());
    auto emptySkills = plan();
    emptySkills["roles"][0]["skills"] = J::array();
    EXPECT_NO_THROW((void)Plan::decode(asBytes(emptySkills.dump()), true, false));
}

NativeIntentIntakeDraft settled(const std::string& goal) {
    const std::string request = goal + " and add a regression test.";
    NativeIntentIntakeCandidate c;
    c.goal = goal;
    c.deliverables = {"a regression test"};
    return NativeIntentIntakeRuntime::prepare("req-1", "proj", request, c,
                                              NativeIntentIntakeRuntime::exactMatchProvenance(request, c), {},
                                              std::string("2026-01-31T08:15:00Z"));
}

// A reviewed intake binds the plan: reading passes as attached, a goal edited afterwards is
// stale, and the draft reader may still read it when stale intakes are allowed.
TEST(WorkflowPlan, ReviewedIntakeBinding) {
    auto p = plan();
    const auto read = decode(p);
    const auto intake = NativeAgentWorkflowReviewedIntake::make(
        settled(read.goal), std::nullopt, 0, std::string(64, 'b'),
        NativeAgentWorkflowReviewedIntake::contentSHA256(read.runID, read.goal, read.roles), std::nullopt);
    p["reviewedIntake"] = intake.toJSON();
    EXPECT_EQ(decode(p).reviewedIntake, intake);
    p["goal"] = "Fix the logout bug";
    expectFailure([&] { (void)decode(p); }, WE::staleReviewedIntake);
    EXPECT_NO_THROW((void)Plan::decode(asBytes(p.dump()), false, true));
    auto reordered = plan();
    reordered["roles"] = J::array({plan()["roles"][1], plan()["roles"][0]});
    reordered["reviewedIntake"] = intake.toJSON();
    EXPECT_NO_THROW((void)decode(reordered));
}

} // namespace
} // namespace tavrix::NativeAgentWorkflowPlanTests
