// Behaviour report assessment: the checks in their order, the early stops, the status rule and the
// digest that binds a result to the plan and report it judged.
#include "runtime/foundation/Sha256.hpp"
#include "runtime/verification/NativeBehaviorReportRuntime.hpp"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace tavrix {
namespace {

namespace Report = NativeBehaviorReportRuntime;
using JSON = nlohmann::json;
using Strings = std::vector<std::string>;

// The two digests differ, so a result that reported the contract's digest in place of the
// receipt's would be noticed.
const std::string contractDigest(64, 'a');
const std::string receiptDigest(64, 'b');

// Contract, plan and report all take their identity from here, so they agree until a test changes
// one of them.
JSON identityOf(const std::string& taskID = "task-1") {
    return {{"task_id", taskID}, {"target", "app/build"}, {"artifact_kind", "binary"}, {"direction", "outbound"}};
}

// The subject repeats the requirement's id, and kind and status must fit as well; a wrong kind or
// a status other than "pass" gives receipt_kind_status_subject_mismatch. The receipt also names
// the task and target, which are compared with the identity.
JSON receiptFor(const std::string& id, const std::string& kind) {
    return {{"task_id", "task-1"},
            {"target", "app/build"},
            {"kind", kind},
            {"status", "pass"},
            {"subject", id},
            {"observer", "ci runner"},
            {"observed_at", "2025-01-02T03:04:05Z"},
            {"sha256", receiptDigest}};
}

// A plan and a report that pass every check.
struct Pair {
    // Tests alter these two documents in place before handing them to assess. Copying a Pair
    // copies both JSON values, so the source stays as it was.
    JSON plan;
    JSON report;
};

// The plan's claims are empty because a plan that claims completion is blocked, while the report
// may claim. Evidence is keyed by requirement id, here "unit_tests", and both documents carry the
// same contract digest.
Pair passingPair() {
    JSON contract = identityOf();
    contract["requirements"] = JSON::array({{{"id", "unit_tests"}, {"kind", "test_run"}}});
    return {{{"contract", contract},
             {"planned", identityOf()},
             {"contract_sha256", contractDigest},
             {"instruction_is_grant", false},
             {"claims", JSON::array()}},
            {{"actual", identityOf()},
             {"contract_sha256", contractDigest},
             {"instruction_is_grant", false},
             {"claims", {"local_complete"}},
             {"evidence", {{"unit_tests", receiptFor("unit_tests", "test_run")}}}}};
}

// Checks what must hold for every result, whatever its status. The last line ties the permission
// to claim to the status, so "unknown" withholds it just as "blocked" does.
void expectFixedMembers(const JSON& result) {
    EXPECT_EQ(result["schema"], "tavrix.behavior_report_port.v1");
    EXPECT_EQ(result["authority"], "none");
    for (const char* flag :
         {"execution_started", "effect_verified", "host_interception", "provider_outcome_verified"}) {
        EXPECT_EQ(result[flag], false) << flag;
    }
    EXPECT_EQ(result["completion_claim_allowed"], result["status"] == "contract_checks_passed");
}

// Three documents times four fields gives the twelve errors, grouped by document and then by
// field. The digest mismatch comes last because it ends the assessment: no requirement error
// follows, no receipt is checked and no binding digest is made.
TEST(NativeBehaviorReportRuntime, TwoEmptyObjectsGiveTheTwelveIdentityErrorsAndTheDigestMismatch) {
    const JSON result = Report::assess(JSON::object(), JSON::object());
    expectFixedMembers(result);
    EXPECT_EQ(result["status"], "blocked");
    EXPECT_EQ(result["completion_claim_allowed"], false);
    EXPECT_EQ(result["checked_receipts"], JSON::array());
    EXPECT_FALSE(result.contains("binding_digest"));
    Strings expected;
    for (const char* label : {"contract", "plan", "report"}) {
        for (const char* field : {"task_id", "target", "artifact_kind", "direction"}) {
            expected.push_back(std::string("invalid_") + label + "_identity:" + field);
        }
    }
    // Both digests are absent and so equal to each other, yet this is still a mismatch: a
    // well-formed digest is required on each side.
    expected.emplace_back("contract_digest_mismatch");
    EXPECT_EQ(result["errors"].get<Strings>(), expected);
    // Documents that are not objects count as empty ones.
    EXPECT_EQ(Report::assess(JSON::array(), "text")["errors"], result["errors"]);
}

TEST(NativeBehaviorReportRuntime, PassingPairIsBoundToBothDocuments) {
    const Pair pair = passingPair();
    const JSON result = Report::assess(pair.plan, pair.report);
    expectFixedMembers(result);
    EXPECT_EQ(result["status"], "contract_checks_passed");
    EXPECT_EQ(result["completion_claim_allowed"], true);
    EXPECT_EQ(result["errors"], JSON::array());
    // The result keeps just the id, kind and digest of a receipt; observer, time and subject are
    // not copied into it.
    EXPECT_EQ(result["checked_receipts"],
              JSON::array({{{"id", "unit_tests"}, {"kind", "test_run"}, {"sha256", receiptDigest}}}));
    // The expected digest is rebuilt here from an object with the members "plan" and "report",
    // written without spaces, then hashed and given as hex.
    const JSON binding = {{"plan", pair.plan}, {"report", pair.report}};
    EXPECT_EQ(result["binding_digest"], sha256Hex(binding.dump()));
}

// The binding covers the compact text with sorted keys, the slash left as it is; a blocked
// assessment that ran to its end is bound too.
TEST(NativeBehaviorReportRuntime, BindingDigestIsOverTheCompactSortedPair) {
    // The keys are deliberately out of order: "z" before "a" here, "y" before "x" in the report.
    // nlohmann's default object sorts its keys, so the expected text below has them in order.
    JSON plan = JSON::parse(R"({"z":"a/b","a":[1,2.5,null,true]})");
    JSON report = JSON::parse(R"({"k":{"y":"é","x":"\n"}})");
    // Equal, well-formed digests carry the assessment past its early stop. Without them the result
    // would have no binding digest to compare.
    plan["contract_sha256"] = contractDigest;
    report["contract_sha256"] = contractDigest;
    const JSON result = Report::assess(plan, report);
    EXPECT_EQ(result["status"], "blocked");
    EXPECT_EQ(result["errors"].back(), "requirements_missing");
    // The text is spelled out rather than taken from dump(), so the written form itself is pinned:
    // 2.5 and null as they are, the line break as an escape, and the accented letter as plain
    // UTF-8.
    EXPECT_EQ(result["binding_digest"], sha256Hex(R"({"plan":{"a":[1,2.5,null,true],"contract_sha256":")" +
                                                  contractDigest + R"(","z":"a/b"},"report":{"contract_sha256":")" +
                                                  contractDigest + R"(","k":{"x":"\n","y":"é"}}})"));
}

TEST(NativeBehaviorReportRuntime, BindingDigestFollowsEveryMemberButNotTheirOrder) {
    const Pair pair = passingPair();
    const std::string digest = Report::assess(pair.plan, pair.report)["binding_digest"];

    const JSON reordered = JSON::parse(R"({"b":1,"a":{"d":2,"c":3}})");
    const JSON ordered = JSON::parse(R"({"a":{"c":3,"d":2},"b":1})");
    EXPECT_EQ(Report::assess(reordered, pair.report)["binding_digest"],
              Report::assess(ordered, pair.report)["binding_digest"]);

    // None of these edits upsets a check: a member that is not read, an extra receipt field, an
    // emptied claims list, a comment on a requirement. The status stays the same, and only the
    // digest tells that the documents changed.
    const std::vector<std::function<void(Pair&)>> changes = {
        [](Pair& p) { p.plan["note"] = "unread"; },
        [](Pair& p) { p.report["evidence"]["unit_tests"]["extra"] = 1; },
        [](Pair& p) { p.report["claims"] = JSON::array(); },
        [](Pair& p) { p.plan["contract"]["requirements"][0]["comment"] = nullptr; },
    };
    for (std::size_t index = 0; index < changes.size(); ++index) {
        Pair changed = pair;
        changes[index](changed);
        const JSON result = Report::assess(changed.plan, changed.report);
        EXPECT_EQ(result["status"], "contract_checks_passed") << index;
        EXPECT_NE(result["binding_digest"], digest) << index;
    }
}

// A pair the writer refuses (a number that is not finite) loses only its binding digest.
TEST(NativeBehaviorReportRuntime, UnwritablePairHasNoBindingDigest) {
    Pair pair = passingPair();
    // dump() by itself would write a NaN as null, and a digest over that text could not tell the
    // two apart. The result has no digest instead, while the checks still pass.
    pair.plan["score"] = std::numeric_limits<double>::quiet_NaN();
    const JSON result = Report::assess(pair.plan, pair.report);
    EXPECT_EQ(result["status"], "contract_checks_passed");
    EXPECT_FALSE(result.contains("binding_digest"));

    // Nesting: the pair adds one level above each document, and the writer takes 512 in all.
    const auto nested = [](std::size_t levels) {
        // The empty array is already one level, so the loop starts at 1: nested(1) is [] and
        // nested(3) is [[[]]].
        JSON value = JSON::array();
        for (std::size_t level = 1; level < levels; ++level)
            value = JSON::array({std::move(value)});
        return value;
    };
    Pair tooDeep = passingPair();
    tooDeep.plan["trace"] = nested(511); // the plan is 512 deep, 513 inside the pair
    EXPECT_FALSE(Report::assess(tooDeep.plan, tooDeep.report).contains("binding_digest"));
    Pair deepest = passingPair();
    // 510 levels of arrays, one for the plan and one for the pair make exactly 512, the deepest
    // that still gets a digest.
    deepest.plan["trace"] = nested(510);
    const JSON binding = {{"plan", deepest.plan}, {"report", deepest.report}};
    EXPECT_EQ(Report::assess(deepest.plan, deepest.report)["binding_digest"], sha256Hex(binding.dump()));
}

// Every row starts from the passing pair, so its errors come from its own change. Receipt times
// may end in Z or an offset such as +09:00, but fractional seconds make the metadata invalid, and
// such a receipt is not counted as checked.
TEST(NativeBehaviorReportRuntime, VariedPairs) {
    const auto requirements = [](Pair& p, JSON list) { p.plan["contract"]["requirements"] = std::move(list); };
    // Writes one value into the contract, the plan, the report and the receipt alike. They then
    // still agree, so a row can test the value itself without drawing mismatch errors as well.
    const auto setIdentity = [](Pair& p, const std::string& field, const JSON& value) {
        p.plan["contract"][field] = value;
        p.plan["planned"][field] = value;
        p.report["actual"][field] = value;
        p.report["evidence"]["unit_tests"][field] = value;
    };
    const struct Row {
        const char* name;
        std::function<void(Pair&)> change;
        const char* status;
        Strings errors;
        // The expected length of checked_receipts. A receipt can be counted and still have errors:
        // a wrong target leaves it in, a wrong kind or status keeps it out.
        std::size_t checked;
    } rows[] = {
        {"target readback without evidence",
         [&](Pair& p) {
             // Missing evidence for target_readback alone gives "unknown" instead of "blocked".
             // The other requirement is still judged, hence one checked receipt.
             requirements(p, JSON::array({{{"id", "unit_tests"}, {"kind", "test_run"}},
                                          {{"id", "target_readback"}, {"kind", "readback"}}}));
         },
         "unknown",
         {"missing_evidence:target_readback"},
         1},
        {"target readback listed twice",
         [&](Pair& p) {
             // Requirements are not merged by id: each entry is judged, so the same error appears
             // twice. Since no other error joins it, the status stays "unknown".
             requirements(p, JSON::array({{{"id", "target_readback"}, {"kind", "readback"}},
                                          {{"id", "target_readback"}, {"kind", "readback"}}}));
         },
         "unknown",
         {"missing_evidence:target_readback", "missing_evidence:target_readback"},
         0},
        {"target readback beside another error",
         [&](Pair& p) {
             // Both requirements are of kind "readback" and both lack evidence, yet the result is
             // "blocked". The milder status thus depends on the id target_readback, not on the
             // kind, and any other error overrides it.
             requirements(p, JSON::array({{{"id", "target_readback"}, {"kind", "readback"}},
                                          {{"id", "other"}, {"kind", "readback"}}}));
         },
         "blocked",
         {"missing_evidence:target_readback", "missing_evidence:other"},
         0},
        {"fractional seconds",
         [](Pair& p) { p.report["evidence"]["unit_tests"]["observed_at"] = "2025-01-02T03:04:05.1Z"; },
         "blocked",
         {"receipt_metadata_invalid:unit_tests"},
         0},
        {"offset time",
         [](Pair& p) { p.report["evidence"]["unit_tests"]["observed_at"] = "2025-01-02T03:04:05+09:00"; },
         "contract_checks_passed",
         {},
         1},
        {"blank observer",
         [](Pair& p) { p.report["evidence"]["unit_tests"]["observer"] = " \n"; },
         "blocked",
         {"receipt_metadata_invalid:unit_tests"},
         0},
        {"upper-case receipt digest",
         [](Pair& p) { p.report["evidence"]["unit_tests"]["sha256"] = std::string(64, 'B'); },
         "blocked",
         {"receipt_metadata_invalid:unit_tests"},
         0},
        {"another receipt target",
         [](Pair& p) { p.report["evidence"]["unit_tests"]["target"] = "elsewhere"; },
         "blocked",
         {"receipt_binding_mismatch:unit_tests:target"},
         1},
        {"receipt without task and target",
         [](Pair& p) {
             // An absent field counts as a mismatch, and each field gets an error of its own,
             // task_id before target. The receipt itself is still counted.
             p.report["evidence"]["unit_tests"].erase("task_id");
             p.report["evidence"]["unit_tests"].erase("target");
         },
         "blocked",
         {"receipt_binding_mismatch:unit_tests:task_id", "receipt_binding_mismatch:unit_tests:target"},
         1},
        {"binding mismatch and wrong status",
         [](Pair& p) {
             // The binding error does not cut the receipt's checks short: the failed status is
             // reported after it, and that second error is what drops the receipt from the count.
             p.report["evidence"]["unit_tests"]["task_id"] = "task-2";
             p.report["evidence"]["unit_tests"]["status"] = "fail";
         },
         "blocked",
         {"receipt_binding_mismatch:unit_tests:task_id", "receipt_kind_status_subject_mismatch:unit_tests"},
         0},
        {"wrong kind",
         [](Pair& p) { p.report["evidence"]["unit_tests"]["kind"] = "lint"; },
         "blocked",
         {"receipt_kind_status_subject_mismatch:unit_tests"},
         0},
        {"production claim short of two kinds",
         [&](Pair& p) {
             // The requirements name deployment and user_flow but no external_response. The error
             // about the production claim comes after the errors of the single requirements. The
             // unit_tests receipt left in the evidence is not asked for and causes no error.
             p.report["claims"] = {"production_ready"};
             requirements(p,
                          JSON::array({{{"id", "d"}, {"kind", "deployment"}}, {{"id", "u"}, {"kind", "user_flow"}}}));
         },
         "blocked",
         {"missing_evidence:d", "missing_evidence:u", "production_evidence_requirements_missing"},
         0},
        {"production claim with every kind",
         [&](Pair& p) {
             p.report["claims"] = {"local_complete", "production_ready"};
             requirements(p, JSON::array({{{"id", "d"}, {"kind", "deployment"}},
                                          {{"id", "e"}, {"kind", "external_response"}},
                                          {{"id", "u"}, {"kind", "user_flow"}}}));
             // std::pair deduces const char* for each literal, so the three entries share one
             // type, as a braced list in a range-for requires. Each receipt is stored under its
             // requirement's id with the matching kind; unit_tests stays in the evidence but is
             // not among the three counted.
             for (const auto& [id, kind] :
                  {std::pair{"d", "deployment"}, std::pair{"e", "external_response"}, std::pair{"u", "user_flow"}}) {
                 p.report["evidence"][id] = receiptFor(id, kind);
             }
         },
         "contract_checks_passed",
         {},
         3},
        {"two unsupported claims",
         [](Pair& p) {
             // Two unknown names give a single error that does not name them, and the receipts are
             // checked all the same.
             p.report["claims"] = {"shipped", "local_complete", "done"};
         },
         "blocked",
         {"unsupported_claim"},
         1},
        {"claims that are not all strings",
         [](Pair& p) {
             // "shipped" alone would be an unsupported claim. Beside a number it raises no error:
             // a list that is not all strings is not read as claims.
             p.report["claims"] = {"shipped", 1};
         },
         "contract_checks_passed",
         {},
         1},
        {"plan with claims",
         [](Pair& p) { p.plan["claims"] = {"local_complete"}; },
         "blocked",
         {"plan_cannot_claim_completion"},
         1},
        {"requirements of an object and a string",
         [&](Pair& p) {
             // One entry that is no object spoils the whole list; the well-formed unit_tests entry
             // is not judged either. Evidence behaves alike further down: one stray text value
             // makes the valid unit_tests receipt count as missing.
             requirements(p, JSON::array({{{"id", "unit_tests"}, {"kind", "test_run"}}, "unit_tests"}));
         },
         "blocked",
         {"requirements_missing"},
         0},
        {"requirement with an empty id",
         [&](Pair& p) {
             // The entry is an object, so the list as a whole is accepted and the error concerns
             // the requirement. It carries no id, as there is none to show.
             requirements(p, JSON::array({{{"id", ""}, {"kind", "test_run"}}}));
         },
         "blocked",
         {"invalid_requirement"},
         0},
        {"evidence holding a value that is no object",
         [](Pair& p) { p.report["evidence"]["stray"] = "text"; },
         "blocked",
         {"missing_evidence:unit_tests"},
         0},
        {"upper-case plan digest",
         [](Pair& p) {
             // Both sides hold the same text, so equality is not what fails here: the digest must
             // also be in lower case.
             p.plan["contract_sha256"] = std::string(64, 'A');
             p.report["contract_sha256"] = std::string(64, 'A');
         },
         "blocked",
         {"contract_digest_mismatch"},
         0},
        {"report digest differs",
         [](Pair& p) { p.report["contract_sha256"] = std::string(64, 'c'); },
         "blocked",
         {"contract_digest_mismatch"},
         0},
        {"both grant flags",
         [](Pair& p) {
             // Two flags give one error, and the unsupported claim "shipped" goes unreported
             // because the assessment stops at the flags.
             p.plan["instruction_is_grant"] = true;
             p.report["instruction_is_grant"] = true;
             p.report["claims"] = {"shipped"};
         },
         "blocked",
         {"authorizing_instruction_rejected"},
         0},
        {"grant flag that is not a boolean",
         [](Pair& p) { p.report["instruction_is_grant"] = "true"; },
         "contract_checks_passed",
         {},
         1},
        {"identities of spaces and line breaks",
         [&](Pair& p) { setIdentity(p, "target", " \n\t "); },
         "blocked",
         {"invalid_contract_identity:target", "invalid_plan_identity:target", "invalid_report_identity:target"},
         1},
        {"planned and delivered values differ",
         [](Pair& p) {
             // Shows the order of the identity checks: validity first, then contract against plan,
             // then report against plan. The contract and the report both say "outbound", so the
             // plan's "inbound" is reported twice. The erased artifact_kind is both invalid and
             // different from the plan. Receipts are still checked afterwards.
             p.plan["planned"]["direction"] = "inbound";
             p.report["actual"].erase("artifact_kind");
         },
         "blocked",
         {"invalid_report_identity:artifact_kind", "request_plan_mismatch:direction",
          "delivered_artifact_differs_from_plan:artifact_kind", "delivered_artifact_differs_from_plan:direction"},
         1},
        {"canonically equivalent texts agree",
         [&](Pair& p) {
             // The first form writes the accented letter as one code point, U+00E9; the second
             // writes "e" followed by the combining accent U+0301. The bytes differ, but
             // identities are compared by canonical equivalence, so no mismatch is reported.
             setIdentity(p, "target", "caf\xC3\xA9");
             p.report["actual"]["target"] = "cafe\xCC\x81";
         },
         "contract_checks_passed",
         {},
         1},
    };
    for (const Row& row : rows) {
        // Adds the row's name to each failure below, including those raised inside
        // expectFixedMembers, which does not know the row.
        SCOPED_TRACE(row.name);
        Pair pair = passingPair();
        row.change(pair);
        const JSON result = Report::assess(pair.plan, pair.report);
        expectFixedMembers(result);
        EXPECT_EQ(result["status"], row.status);
        // The lists are compared whole, so the order of the errors is part of what callers may
        // rely on.
        EXPECT_EQ(result["errors"].get<Strings>(), row.errors);
        EXPECT_EQ(result["checked_receipts"].size(), row.checked);
        // Only these two errors end an assessment early, and each is then the last in the list.
        // The empty() test must come first, since back() on an empty vector is undefined. All
        // other rows, blocked and unknown ones included, must have a binding digest.
        const bool stoppedEarly = !row.errors.empty() && (row.errors.back() == "contract_digest_mismatch" ||
                                                          row.errors.back() == "authorizing_instruction_rejected");
        EXPECT_EQ(result.contains("binding_digest"), !stoppedEarly);
    }
}

TEST(NativeBehaviorReportRuntime, Statics) {
    EXPECT_EQ(Report::identity.size(), 4u);
    // The order matters as well as the names, because identity errors are listed field by field in
    // this order.
    EXPECT_EQ(Report::identity[0], "task_id");
    EXPECT_EQ(Report::identity[3], "direction");
    EXPECT_TRUE(Report::sha256().matches(std::string(64, '0')));
    // The pattern must cover the whole text. A trailing line break is the case to watch, since an
    // end anchor in some regex dialects also matches just before one.
    EXPECT_FALSE(Report::sha256().matches(std::string(64, '0') + "\n"));
    EXPECT_FALSE(Report::sha256().matches(std::string(63, '0')));
}

} // namespace
} // namespace tavrix
